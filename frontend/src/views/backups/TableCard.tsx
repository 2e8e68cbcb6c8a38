// A card that holds one table of the Backups page (the snapshots, a manifest, a dry-run diff):
// a heading bar with the title, an optional line under it and what stands on its right, over
// the column headings and the rows, of which only those scrolled into view are made. The rows
// are the caller's; each is a grid of its own with the header row's columns.

import type { LucideIcon } from "lucide-react";
import type { Key, ReactNode } from "react";

import VirtualList from "../../components/VirtualList";

/** The look of a row below the header row; a row adds its own vertical padding and columns. */
export const TABLE_ROW = "border-t border-slate-800 px-4";

const HEAD_ROW = "px-4 py-2.5 text-left text-[10px] font-semibold tracking-wider text-slate-500 uppercase";

export interface TableColumn {
  label: string;
  className?: string;
}

interface TableCardProps {
  testId?: string;
  /** Attributes of the card itself (the flows read which snapshot or target it shows). */
  data?: Record<`data-${string}`, string>;
  title: string;
  titleTestId?: string;
  icon?: LucideIcon;
  /** A line of facts under the title. */
  line?: ReactNode;
  /** What stands on the heading bar's right: a button, or figures. */
  aside: ReactNode;
  /** Extra classes of the card (a container query for rows that change shape). */
  className?: string;
  /** The table's accessible name. */
  label: string;
  tableTestId?: string;
  /** The columns of the header row and of every row. */
  columnsClass: string;
  columns: readonly TableColumn[];
  count: number;
  itemKey: (index: number) => Key;
  estimateHeight: () => number;
  renderRow: (index: number) => ReactNode;
  /** The rows scroll in a box of their own of at most this height. */
  maxHeight?: string;
  /** Shown in place of the table when there is no row. */
  empty?: ReactNode;
}

export default function TableCard({
  testId,
  data,
  title,
  titleTestId,
  icon: Icon,
  line,
  aside,
  className = "",
  label,
  tableTestId,
  columnsClass,
  columns,
  count,
  itemKey,
  estimateHeight,
  renderRow,
  maxHeight,
  empty,
}: TableCardProps) {
  return (
    <section
      data-testid={testId}
      {...data}
      className={`overflow-hidden rounded-2xl border border-slate-800 bg-slate-900/60 ${className}`}
    >
      <div className="flex flex-wrap items-start justify-between gap-3 border-b border-slate-800 px-5 py-3">
        <div className="min-w-0">
          <h3 data-testid={titleTestId} className="flex items-center gap-2 text-sm font-bold break-all text-white">
            {Icon !== undefined && <Icon aria-hidden="true" className="h-4 w-4 shrink-0 text-sky-400" />}
            {title}
          </h3>
          {line}
        </div>
        {aside}
      </div>
      {count === 0 && empty !== undefined ? (
        empty
      ) : (
        <div data-testid={tableTestId} role="table" aria-label={label} className="text-xs">
          <div role="rowgroup">
            <div role="row" className={`${columnsClass} ${HEAD_ROW}`}>
              {columns.map((column) => (
                <span key={column.label} role="columnheader" className={column.className}>
                  {column.label}
                </span>
              ))}
            </div>
          </div>
          <VirtualList
            role="rowgroup"
            {...(maxHeight === undefined ? {} : { maxHeight })}
            count={count}
            itemKey={itemKey}
            estimateHeight={estimateHeight}
            renderItem={renderRow}
          />
        </div>
      )}
    </section>
  );
}
