// A finished snapshot or restore: its heading, how long it took on the heading's right, and its
// figures (after whatever else the caller shows first).

import type { ReactNode } from "react";

import ResultCard from "../../components/ResultCard";
import FactTiles, { type FactTile } from "./FactTiles";
import { RESULTS } from "./backupText";

interface ElapsedResultProps {
  /** Which result: its card is "backups-{area}-result", its time "backups-{area}-elapsed". */
  area: keyof typeof RESULTS;
  durationMs: number;
  facts: readonly FactTile[];
  children?: ReactNode;
}

export default function ElapsedResult({ area, durationMs, facts, children }: ElapsedResultProps) {
  const { title, columns } = RESULTS[area];
  return (
    <ResultCard
      testId={`backups-${area}-result`}
      title={title}
      aside={
        <span data-testid={`backups-${area}-elapsed`} className="font-mono text-xs text-emerald-400">
          {`Elapsed: ${String(durationMs)} ms`}
        </span>
      }
    >
      {children}
      <FactTiles facts={facts} columns={columns} />
    </ResultCard>
  );
}
