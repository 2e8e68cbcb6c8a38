// The candidates of a carve as a table: a heading row, then one row per candidate, of which only
// those on screen are rendered (a carve of a large disk can find thousands).

import { useMemo } from "react";

import VirtualList from "../../components/VirtualList";
import type { RecoveryCandidate } from "../../lib/types";
import CandidateRow, { CANDIDATE_GRID } from "./CandidateRow";

interface CandidateTableProps {
  candidates: readonly RecoveryCandidate[];
  selected: readonly RecoveryCandidate[];
}

const ROW_HEIGHT = 41;
const COLUMNS = ["Predicted File", "Type", "Offset (Hex)", "Length", "Confidence"];

export default function CandidateTable({ candidates, selected }: CandidateTableProps) {
  const chosen = useMemo(() => new Set(selected.map((candidate) => candidate.id)), [selected]);
  return (
    <div
      data-testid="recovery-candidates"
      role="table"
      aria-label="Carved Candidates"
      className="overflow-hidden rounded-xl border border-slate-800 text-xs"
    >
      <div role="rowgroup">
        <div
          role="row"
          className={`${CANDIDATE_GRID} bg-porcelain px-4 py-2.5 text-left text-[10px] tracking-wider text-slate-400 uppercase`}
        >
          {COLUMNS.map((column) => (
            <span key={column} role="columnheader" className="min-w-0 font-semibold">
              {column}
            </span>
          ))}
        </div>
      </div>
      <VirtualList
        role="rowgroup"
        count={candidates.length}
        maxHeight="28rem"
        itemKey={(index) => candidates[index]?.id ?? String(index)}
        estimateHeight={() => ROW_HEIGHT}
        renderItem={(index) => {
          const candidate = candidates[index];
          return candidate === undefined ? null : (
            <CandidateRow candidate={candidate} selected={chosen.has(candidate.id)} />
          );
        }}
      />
    </div>
  );
}
