// A row of figure tiles (a total with its icon and a line under it): four in a row where the
// view is wide, two or one where it is not.

import TotalTile, { type TotalTileProps } from "./TotalTile";

interface FigureGridProps {
  testId: string;
  tiles: readonly TotalTileProps[];
}

export default function FigureGrid({ testId, tiles }: FigureGridProps) {
  return (
    <div data-testid={testId} className="grid gap-4 sm:grid-cols-2 lg:grid-cols-4">
      {tiles.map((tile) => (
        <TotalTile key={tile.testId} {...tile} />
      ))}
    </div>
  );
}
