// The answer of a split, merge, rotation or conversion: the back end's message, its duration
// and, for a split, the files written, or for a conversion the one file written.

import { CircleCheckBig } from "lucide-react";

import type { DocumentOperationResult } from "../../lib/types";
import { durationText } from "./pdfText";

interface OperationResultProps {
  testId: string;
  result: DocumentOperationResult;
  showFiles?: boolean;
  /** Shows the first of the files written as "Output: " and its path. */
  showOutput?: boolean;
}

export default function OperationResult({
  testId,
  result,
  showFiles = false,
  showOutput = false,
}: OperationResultProps) {
  const output = result.output_files[0];
  return (
    <section
      role="status"
      data-testid={testId}
      className="flex flex-col gap-3 rounded-2xl border border-emerald-800 bg-emerald-950 p-4"
    >
      <div className="flex flex-wrap items-start justify-between gap-2">
        <p className="flex min-w-0 items-start gap-2 text-sm font-bold text-emerald-300">
          <CircleCheckBig aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
          <span data-testid={`${testId}-message`} className="break-all">
            {result.message}
          </span>
        </p>
        <span data-testid={`${testId}-duration`} className="font-mono text-xs text-emerald-400">
          {durationText(result.duration_ms)}
        </span>
      </div>
      {showOutput && output !== undefined && (
        <p data-testid={`${testId}-output`} className="font-mono text-xs break-all text-emerald-300">
          {`Output: ${output}`}
        </p>
      )}
      {showFiles && result.output_files.length > 0 && (
        <ul data-testid={`${testId}-files`} className="flex flex-col gap-1 rounded-xl border border-emerald-800 bg-porcelain px-3 py-2">
          {result.output_files.map((path) => (
            <li key={path} data-testid={`${testId}-file`} className="font-mono text-xs break-all text-slate-200">
              {path}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
