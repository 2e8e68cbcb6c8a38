// A table of plan items under its column headings: only the rows on screen are drawn (a plan
// can hold thousands of files). Each row is drawn by its caller on the same column grid.

import type { ReactNode } from "react";

import VirtualList from "../../components/VirtualList";

const ROW_HEIGHT = 36;

interface ItemTableProps<T> {
  testId: string;
  /** The grid classes shared by the heading row and every item row. */
  columns: string;
  headings: readonly string[];
  items: readonly T[];
  /** A key of the item that stays unique beside the item's index. */
  itemKey: (item: T) => string;
  renderRow: (item: T) => ReactNode;
}

export default function ItemTable<T>({ testId, columns, headings, items, itemKey, renderRow }: ItemTableProps<T>) {
  return (
    <>
      <div
        role="row"
        className={`${columns} border-b border-slate-800 px-3 pb-2 text-[11px] font-semibold tracking-wider text-slate-400 uppercase`}
      >
        {headings.map((heading) => (
          <span key={heading}>{heading}</span>
        ))}
      </div>
      <VirtualList
        testId={testId}
        role="rowgroup"
        maxHeight="24rem"
        count={items.length}
        itemKey={(index) => {
          const item = items[index];
          return `${item === undefined ? "" : itemKey(item)}\u0000${String(index)}`;
        }}
        estimateHeight={() => ROW_HEIGHT}
        gap={4}
        renderItem={(index) => {
          const item = items[index];
          return item === undefined ? null : renderRow(item);
        }}
      />
    </>
  );
}
