// Labelled figures of the document tools (a PDF's pages, a CSV's rows, a deduplication's
// counts), one tile each. Each value carries "{idPrefix}-{id}" itself, the id the flows read
// the figure by; a flagged value is set in the warning colour.

import { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";

export interface FactTile {
  id: string;
  label: string;
  value: string;
  flagged?: boolean;
}

interface FactTilesProps {
  idPrefix: string;
  tiles: readonly FactTile[];
  /** The grid's columns at each width. */
  columns: string;
  testId?: string;
}

export default function FactTiles({ idPrefix, tiles, columns, testId }: FactTilesProps) {
  return (
    <dl data-testid={testId} className={`grid gap-3 ${columns}`}>
      {tiles.map((tile) => (
        <div key={tile.id} className="min-w-0 rounded-xl border border-slate-800 bg-porcelain px-4 py-3">
          <dt className={FIELD_LABEL_CLASS}>{tile.label}</dt>
          <dd
            data-testid={`${idPrefix}-${tile.id}`}
            className={`mt-1 font-mono text-base font-bold break-words ${tile.flagged === true ? "text-amber-300" : "text-white"}`}
          >
            {tile.value}
          </dd>
        </div>
      ))}
    </dl>
  );
}
