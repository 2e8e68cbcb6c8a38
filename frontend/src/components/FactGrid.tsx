// Labelled facts of an inspection or a result: one tile each, in as many columns as the card
// that holds them allows (the card sets `@container`). Each fact's value carries the test id
// "{testId}-{key}-value", its tile "{testId}-{key}".

export interface Fact {
  key: string;
  label: string;
  value: string;
}

interface FactGridProps {
  testId: string;
  facts: readonly Fact[];
  /** "tiles": each fact in a box of its own; "list": label over value, no boxes. */
  look?: "tiles" | "list";
  /** The widest number of columns (a narrow card shows fewer). */
  columns?: 2 | 4;
}

const GRID = {
  tiles: { 2: "grid grid-cols-1 gap-3 @sm:grid-cols-2", 4: "grid grid-cols-1 gap-3 @sm:grid-cols-2 @2xl:grid-cols-4" },
  list: { 2: "grid grid-cols-1 gap-x-4 gap-y-2 @xs:grid-cols-2", 4: "grid grid-cols-1 gap-x-4 gap-y-2 @xs:grid-cols-2 @2xl:grid-cols-4" },
};

const TILE = {
  tiles: "flex min-w-0 flex-col gap-1 rounded-xl border border-slate-800 bg-porcelain px-4 py-3",
  list: "flex min-w-0 flex-col",
};

export default function FactGrid({ testId, facts, look = "tiles", columns = 4 }: FactGridProps) {
  return (
    <dl data-testid={testId} className={GRID[look][columns]}>
      {facts.map((fact) => (
        <div key={fact.key} data-testid={`${testId}-${fact.key}`} className={TILE[look]}>
          <dt className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">{fact.label}</dt>
          <dd data-testid={`${testId}-${fact.key}-value`} className="font-mono text-sm break-words text-slate-100">
            {fact.value}
          </dd>
        </div>
      ))}
    </dl>
  );
}
