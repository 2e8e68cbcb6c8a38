// What an inspection of a CSV file found: its data rows and header columns, and the key the
// deduplication will compare rows by.

import type { CsvInspection } from "../../lib/types";
import { formatCount } from "../../lib/format";
import { activeKeyText } from "./csvText";

interface CsvFactsProps {
  facts: CsvInspection;
  keyColumns: readonly string[];
}

export default function CsvFacts({ facts, keyColumns }: CsvFactsProps) {
  const tiles = [
    { id: "rows", label: "Total Rows", value: formatCount(facts.total_rows) },
    { id: "columns", label: "Total Columns", value: formatCount(facts.total_columns) },
    { id: "key", label: "Active Deduplication Key", value: activeKeyText(keyColumns) },
  ];
  return (
    <dl data-testid="documents-csv-facts" className="grid gap-3 md:grid-cols-[1fr_1fr_2fr]">
      {tiles.map((tile) => (
        <div key={tile.id} className="min-w-0 rounded-xl border border-slate-800 bg-porcelain px-4 py-3">
          <dt className="text-[11px] font-semibold tracking-wider text-slate-500 uppercase">{tile.label}</dt>
          <dd
            data-testid={`documents-csv-facts-${tile.id}`}
            className="mt-1 font-mono text-base font-bold break-words text-white"
          >
            {tile.value}
          </dd>
        </div>
      ))}
    </dl>
  );
}
