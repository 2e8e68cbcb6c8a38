// The frame of a finished recovery step: a green result card with its title, its time and the
// back end's message, and the step's own facts below.

import type { ReactNode } from "react";

import ResultCard from "../../components/ResultCard";

interface SuccessCardProps {
  /** The prefix of the test ids: "{prefix}-result", "{prefix}-elapsed", "{prefix}-message". */
  prefix: string;
  title: string;
  /** The step's answer: how long it took and what the back end said. */
  result: { duration_ms: number; message: string };
  children: ReactNode;
}

export default function SuccessCard({ prefix, title, result, children }: SuccessCardProps) {
  return (
    <ResultCard
      testId={`${prefix}-result`}
      title={title}
      aside={
        <span data-testid={`${prefix}-elapsed`} className="font-mono text-xs text-emerald-300">
          {`Elapsed: ${String(result.duration_ms)} ms`}
        </span>
      }
    >
      <p data-testid={`${prefix}-message`} className="text-sm break-words text-emerald-200">
        {result.message}
      </p>
      {children}
    </ResultCard>
  );
}
