// A finished snapshot or restore: its heading, how long it took on the heading's right, and its
// figures (after whatever else the caller shows first).

import type { ReactNode } from "react";

import ResultCard from "../../components/ResultCard";
import FactTiles, { type FactTile } from "./FactTiles";

interface ElapsedResultProps {
  testId: string;
  elapsedTestId: string;
  title: string;
  durationMs: number;
  facts: readonly FactTile[];
  columns: string;
  children?: ReactNode;
}

export default function ElapsedResult({ testId, elapsedTestId, title, durationMs, facts, columns, children }: ElapsedResultProps) {
  return (
    <ResultCard
      testId={testId}
      title={title}
      aside={
        <span data-testid={elapsedTestId} className="font-mono text-xs text-emerald-400">
          {`Elapsed: ${String(durationMs)} ms`}
        </span>
      }
    >
      {children}
      <FactTiles facts={facts} columns={columns} />
    </ResultCard>
  );
}
