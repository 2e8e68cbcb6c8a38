// Labelled facts of a result, in as many columns as the card's width allows.

import type { Fact } from "../media/FactCard";

interface FactGridProps {
  testId: string;
  facts: readonly Fact[];
}

export default function FactGrid({ testId, facts }: FactGridProps) {
  return (
    <dl data-testid={testId} className="grid grid-cols-1 gap-3 @sm:grid-cols-2 @2xl:grid-cols-4">
      {facts.map((fact) => (
        <div
          key={fact.key}
          data-testid={`${testId}-${fact.key}`}
          className="flex min-w-0 flex-col gap-1 rounded-xl border border-slate-800 bg-porcelain px-4 py-3"
        >
          <dt className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">{fact.label}</dt>
          <dd data-testid={`${testId}-${fact.key}-value`} className="font-mono text-sm break-words text-slate-100">
            {fact.value}
          </dd>
        </div>
      ))}
    </dl>
  );
}
