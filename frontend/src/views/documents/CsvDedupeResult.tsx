// The answer of a deduplication: rows read and written, the duplicates left out, and the file.

import ResultCard from "../../components/ResultCard";
import { formatCount } from "../../lib/format";
import type { CsvDeduplicateResult } from "../../lib/types";
import FactTiles from "./FactTiles";

interface CsvDedupeResultProps {
  result: CsvDeduplicateResult;
}

export default function CsvDedupeResult({ result }: CsvDedupeResultProps) {
  const counts = [
    { id: "input", label: "Input Rows", value: formatCount(result.total_rows_input) },
    { id: "output", label: "Output Rows", value: formatCount(result.total_rows_output) },
    { id: "removed", label: "Duplicates Removed", value: formatCount(result.duplicates_removed) },
  ];
  return (
    <ResultCard testId="documents-csv-result" title="Deduplication Complete!">
      <FactTiles idPrefix="documents-csv-result" tiles={counts} columns="sm:grid-cols-3" />
      <p data-testid="documents-csv-result-saved" className="font-mono text-xs break-all text-emerald-300">
        {`Saved to: ${result.output_csv}`}
      </p>
    </ResultCard>
  );
}
