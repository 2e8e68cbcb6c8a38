// Labelled lines of a report: each label with its value beside it, the values in one column.
// Each value carries the test id "{testId}-{key}".

import type { Fact } from "../../components/FactGrid";

interface FactLinesProps {
  testId: string;
  facts: readonly Fact[];
  /** "anywhere" for values with no spaces to break at (addresses), "words" for prose. */
  wrap: "anywhere" | "words";
}

const WRAP = { anywhere: "break-all", words: "break-words" };

export default function FactLines({ testId, facts, wrap }: FactLinesProps) {
  return (
    <dl className="grid grid-cols-[auto_minmax(0,1fr)] gap-x-4 gap-y-2 text-sm">
      {facts.map((fact) => (
        <div key={fact.key} className="contents">
          <dt className="font-semibold text-slate-400">{fact.label}</dt>
          <dd data-testid={`${testId}-${fact.key}`} className={`min-w-0 text-slate-100 ${WRAP[wrap]}`}>
            {fact.value}
          </dd>
        </div>
      ))}
    </dl>
  );
}
