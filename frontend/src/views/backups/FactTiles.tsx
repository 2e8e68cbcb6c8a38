// One labelled figure of a result panel.

interface FactTileProps {
  testId: string;
  label: string;
  value: string;
}

export default function FactTile({ testId, label, value }: FactTileProps) {
  return (
    <div className="rounded-xl border border-slate-800 bg-porcelain px-4 py-3">
      <p className="text-[11px] font-semibold tracking-wider text-slate-500 uppercase">{label}</p>
      <p data-testid={testId} className="mt-1 font-mono text-base font-bold break-all text-white">
        {value}
      </p>
    </div>
  );
}
