// The answer of a deduplication: rows read and written, the duplicates left out, and the file.

import { CircleCheckBig } from "lucide-react";

import { formatCount } from "../../lib/format";
import type { CsvDeduplicateResult } from "../../lib/types";

interface CsvDedupeResultProps {
  result: CsvDeduplicateResult;
}

export default function CsvDedupeResult({ result }: CsvDedupeResultProps) {
  const counts = [
    { id: "input", label: "Input Rows", value: result.total_rows_input },
    { id: "output", label: "Output Rows", value: result.total_rows_output },
    { id: "removed", label: "Duplicates Removed", value: result.duplicates_removed },
  ];
  return (
    <section
      role="status"
      data-testid="documents-csv-result"
      className="flex flex-col gap-3 rounded-2xl border border-emerald-800 bg-emerald-950 p-4"
    >
      <p className="flex items-center gap-2 text-sm font-bold text-emerald-300">
        <CircleCheckBig aria-hidden="true" className="h-4 w-4 shrink-0" />
        Deduplication Complete!
      </p>
      <dl className="grid gap-3 sm:grid-cols-3">
        {counts.map((count) => (
          <div key={count.id} className="rounded-xl border border-emerald-800 bg-porcelain px-4 py-2.5">
            <dt className="text-[11px] font-semibold tracking-wider text-slate-500 uppercase">{count.label}</dt>
            <dd data-testid={`documents-csv-result-${count.id}`} className="mt-0.5 font-mono text-lg font-bold text-white">
              {formatCount(count.value)}
            </dd>
          </div>
        ))}
      </dl>
      <p data-testid="documents-csv-result-saved" className="font-mono text-xs break-all text-emerald-300">
        {`Saved to: ${result.output_csv}`}
      </p>
    </section>
  );
}
