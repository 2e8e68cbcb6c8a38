// The answer of a split, merge, rotation or conversion: the back end's message, its duration
// and, for a split, the files written, or for a conversion the one file written.

import ResultCard from "../../components/ResultCard";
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
    <ResultCard
      testId={testId}
      title={result.message}
      titleTestId={`${testId}-message`}
      aside={
        <span data-testid={`${testId}-duration`} className="font-mono text-xs text-emerald-400">
          {durationText(result.duration_ms)}
        </span>
      }
    >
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
    </ResultCard>
  );
}
