// One carved candidate; a click (or Space/Enter) toggles whether it is selected for extraction.

import { CheckSquare, FileArchive, FileImage, FileQuestion, FileText, Square } from "lucide-react";
import type { KeyboardEvent } from "react";

import { formatBytes } from "../../lib/format";
import type { RecoveryCandidate } from "../../lib/types";
import { toggleCandidate } from "./recoveryActions";
import { hexOffset } from "./recoveryText";

export const CANDIDATE_GRID =
  "grid grid-cols-[minmax(0,2.2fr)_minmax(0,0.8fr)_minmax(0,1.2fr)_minmax(0,1fr)_minmax(0,0.9fr)] items-center gap-3";

interface CandidateRowProps {
  candidate: RecoveryCandidate;
  selected: boolean;
}

const ICON_CLASS = "h-4 w-4 shrink-0 text-slate-400";

function TypeIcon({ type }: { type: string }) {
  switch (type) {
    case "jpeg":
    case "png":
      return <FileImage aria-hidden="true" className={ICON_CLASS} />;
    case "pdf":
      return <FileText aria-hidden="true" className={ICON_CLASS} />;
    case "zip":
      return <FileArchive aria-hidden="true" className={ICON_CLASS} />;
    default:
      return <FileQuestion aria-hidden="true" className={ICON_CLASS} />;
  }
}

export default function CandidateRow({ candidate, selected }: CandidateRowProps) {
  const toggle = () => {
    toggleCandidate(candidate);
  };
  // The cells after the name, in the heading's order.
  const cells: readonly { key: string; text: string; testId?: string; className?: string }[] = [
    { key: "type", text: candidate.signature_type, className: "uppercase" },
    { key: "offset", text: hexOffset(candidate.offset_bytes), testId: "recovery-candidate-offset" },
    { key: "length", text: formatBytes(candidate.length_bytes) },
    { key: "confidence", text: `${String(candidate.integrity_score)}%` },
  ];
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== " " && event.key !== "Enter") return;
    event.preventDefault();
    toggle();
  };
  return (
    <div
      role="row"
      tabIndex={0}
      aria-selected={selected}
      data-testid="recovery-candidate"
      data-candidate-id={candidate.id}
      data-offset={String(candidate.offset_bytes)}
      data-selected={selected ? "true" : "false"}
      onClick={toggle}
      onKeyDown={onKeyDown}
      className={`${CANDIDATE_GRID} cursor-pointer border-t border-slate-800 px-4 py-2.5 font-mono ${
        selected ? "bg-sky-950 text-slate-100" : "text-slate-300 hover:bg-slate-900"
      }`}
    >
      <span role="cell" className="flex min-w-0 items-center gap-2">
        {selected ? (
          <CheckSquare aria-hidden="true" className="h-4 w-4 shrink-0 text-sky-400" />
        ) : (
          <Square aria-hidden="true" className="h-4 w-4 shrink-0 text-slate-500" />
        )}
        <TypeIcon type={candidate.signature_type} />
        <span data-testid="recovery-candidate-name" className="truncate" title={candidate.predicted_filename}>
          {candidate.predicted_filename}
        </span>
      </span>
      {cells.map((cell) => (
        <span key={cell.key} role="cell" data-testid={cell.testId} className={`min-w-0 truncate ${cell.className ?? ""}`}>
          {cell.text}
        </span>
      ))}
    </div>
  );
}
