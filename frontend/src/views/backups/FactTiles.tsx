// The labelled figures of a result panel, one tile each. Each value carries its own test id
// (the shared FactGrid names values "{grid}-{key}-value", which these panels' ids predate).

export interface FactTile {
  testId: string;
  label: string;
  value: string;
}

interface FactTilesProps {
  facts: readonly FactTile[];
  /** The grid's columns at each width. */
  columns: string;
}

export default function FactTiles({ facts, columns }: FactTilesProps) {
  return (
    <div className={`grid gap-3 ${columns}`}>
      {facts.map((fact) => (
        <div key={fact.testId} className="rounded-xl border border-slate-800 bg-porcelain px-4 py-3">
          <p className="text-[11px] font-semibold tracking-wider text-slate-500 uppercase">{fact.label}</p>
          <p data-testid={fact.testId} className="mt-1 font-mono text-base font-bold break-all text-white">
            {fact.value}
          </p>
        </div>
      ))}
    </div>
  );
}
