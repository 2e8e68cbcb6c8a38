// A list that renders only the rows in or near the visible part of its scroll box, so a list of
// ten thousand rows costs about what thirty do. Rows may have any height: a row counts as its
// estimate until it has been rendered, then as its measured height, kept by the row's key so an
// edit that moves rows keeps their measurements. Two spacers stand in for the rows above and
// below the rendered ones, so the scroll bar and the layout are those of the whole list.
//
// The scroll box is the nearest scrolling ancestor (the main area, for a list in a view), or with
// `maxHeight` a box of the list's own. Lists may nest (the files of a group in a list of groups):
// each one works out its window against the same scroll box. When a row above the visible part
// turns out taller or shorter than it was taken to be, the box scrolls by the difference, so
// what the user looks at stays where it is.

import { type Key, type ReactNode, useLayoutEffect, useRef, useState } from "react";

export interface VirtualListProps {
  count: number;
  /** A key per row, unique in the list and stable across edits of the rows. */
  itemKey: (index: number) => Key;
  /** The height (px) a row is taken to have until it has been measured. */
  estimateHeight: (index: number) => number;
  renderItem: (index: number) => ReactNode;
  /** Space between two rows (px). */
  gap?: number;
  /** How far (px) above and below the visible part rows are rendered as well. */
  overscan?: number;
  /** A CSS length: the list scrolls in a box of its own of at most this height. */
  maxHeight?: string;
  /** Classes of the list element (the box of its own, when there is one, has `boxClassName`). */
  className?: string;
  boxClassName?: string;
  testId?: string;
  /** The list's role; its rows then have none of their own besides what `renderItem` gives. */
  role?: "list" | "rowgroup";
}

interface Range {
  start: number;
  end: number;
}

/** A rendered row: its height as last seen (or, before that, as the layout took it), and whom to tell of a change. */
interface Registration {
  key: Key;
  height: number;
  box: Element;
  /**
   * False for the rows of a list's first render: no spacer of that list held their place, so
   * their first measurement moved nothing (the list as a whole was placed by its holder).
   */
  heldPlace: boolean;
  onMeasured: (key: Key, height: number) => void;
}

// One observer for every list on the page, so that one layout's changes arrive together and the
// rows of a nested list and the row that holds it are not both corrected for the same shift.
const registrations = new WeakMap<Element, Registration>();
let sharedObserver: ResizeObserver | null = null;

function viewportTop(box: Element): number {
  if (box === document.scrollingElement) return 0;
  return box.getBoundingClientRect().top + box.clientTop;
}

function viewportHeight(box: Element): number {
  return box === document.scrollingElement ? window.innerHeight : box.clientHeight;
}

function onResize(entries: readonly ResizeObserverEntry[]): void {
  const shifted: { element: Element; box: Element; delta: number }[] = [];
  for (const entry of entries) {
    const registration = registrations.get(entry.target);
    if (registration === undefined) continue;
    const height = entry.borderBoxSize[0]?.blockSize ?? entry.target.getBoundingClientRect().height;
    const delta = height - registration.height;
    const heldPlace = registration.heldPlace;
    registration.heldPlace = true;
    if (Math.abs(delta) < 0.5) continue;
    registration.height = height;
    registration.onMeasured(registration.key, height);
    // A row that lay wholly above the visible part before it changed moved what is shown.
    const oldBottom = entry.target.getBoundingClientRect().bottom - delta;
    if (heldPlace && oldBottom <= viewportTop(registration.box) + 0.5) {
      shifted.push({ element: entry.target, box: registration.box, delta });
    }
  }
  // Only the outermost of nested rows counts: a group's growth already holds its rows' growth.
  for (const change of shifted) {
    const inner = shifted.some((other) => other !== change && other.element.contains(change.element));
    if (!inner) change.box.scrollTop += change.delta;
  }
}

function observer(): ResizeObserver {
  sharedObserver ??= new ResizeObserver(onResize);
  return sharedObserver;
}

function scrollBoxOf(element: HTMLElement): Element {
  for (let parent = element.parentElement; parent !== null; parent = parent.parentElement) {
    const overflow = getComputedStyle(parent).overflowY;
    if (overflow === "auto" || overflow === "scroll" || overflow === "overlay") return parent;
  }
  return document.scrollingElement ?? document.documentElement;
}

/** The first row whose bottom lies below `position`, for offsets of `count` rows. */
function firstBelow(offsets: Float64Array, count: number, position: number): number {
  let low = 0;
  let high = count;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if ((offsets[middle + 1] ?? 0) > position) high = middle;
    else low = middle + 1;
  }
  return low;
}

/** The rows [start, end) that cover list positions from `from` to `to`. */
function rangeOf(offsets: Float64Array, count: number, from: number, to: number): Range {
  const start = Math.min(firstBelow(offsets, count, from), count);
  let end = start;
  while (end < count && (offsets[end] ?? 0) < to) end += 1;
  return { start, end: Math.max(end, Math.min(start + 1, count)) };
}

export default function VirtualList({
  count,
  itemKey,
  estimateHeight,
  renderItem,
  gap = 0,
  overscan = 600,
  maxHeight,
  className = "",
  boxClassName = "",
  testId,
  role,
}: VirtualListProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const scrollBox = useRef<Element | null>(null);
  const [measured, setMeasured] = useState<ReadonlyMap<Key, number>>(() => new Map());
  // Before the first layout the visible part is unknown: a window's height of rows is a fair guess.
  const [range, setRange] = useState<Range>(() => {
    let end = 0;
    for (let height = 0; end < count && height < window.innerHeight + overscan; end += 1) {
      height += Math.max(1, estimateHeight(end)) + gap;
    }
    return { start: 0, end };
  });

  const keys: Key[] = new Array<Key>(count);
  const heights = new Float64Array(count);
  const offsets = new Float64Array(count + 1);
  for (let index = 0; index < count; index += 1) {
    const key = itemKey(index);
    keys[index] = key;
    heights[index] = measured.get(key) ?? Math.max(1, estimateHeight(index));
    offsets[index + 1] = (offsets[index] ?? 0) + (index > 0 ? gap : 0) + (heights[index] ?? 0);
  }
  const total = offsets[count] ?? 0;

  // The latest layout, for the scroll and resize handlers between renders.
  const layout = useRef({ offsets, count, overscan });
  const mounted = useRef(false);
  useLayoutEffect(() => {
    layout.current = { offsets, count, overscan };
    mounted.current = true;
  });

  // Follows the scroll box: scrolling, its size, and changes of what lies above the list in it.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (list === null) return;
    const box = boxRef.current ?? scrollBoxOf(list);
    const update = () => {
      const { offsets: current, count: rows, overscan: margin } = layout.current;
      const top = viewportTop(box) - list.getBoundingClientRect().top;
      const next = rangeOf(current, rows, top - margin, top + viewportHeight(box) + margin);
      setRange((previous) => (previous.start === next.start && previous.end === next.end ? previous : next));
    };
    update();
    const target = box === document.scrollingElement ? window : box;
    target.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    const watcher = new ResizeObserver(update);
    watcher.observe(box);
    if (box.firstElementChild !== null) watcher.observe(box.firstElementChild);
    watcher.observe(list);
    return () => {
      target.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
      watcher.disconnect();
    };
  }, []);

  const start = Math.min(range.start, count);
  const end = Math.min(Math.max(range.end, start), count);

  const rows: ReactNode[] = [];
  for (let index = start; index < end; index += 1) {
    const key = keys[index] ?? index;
    const assumed = heights[index] ?? 0;
    rows.push(
      <div
        key={key}
        role={role === undefined ? undefined : "none"}
        data-virtual-index={index}
        style={{ marginTop: index > 0 ? gap : 0, flexShrink: 0 }}
        ref={(element) => {
          if (element === null) return;
          scrollBox.current ??= boxRef.current ?? scrollBoxOf(element);
          const box = scrollBox.current;
          // A row kept from the last render keeps what was observed of it.
          const previous = registrations.get(element);
          registrations.set(element, {
            key,
            height: previous?.height ?? assumed,
            box,
            heldPlace: previous?.heldPlace ?? mounted.current,
            onMeasured: (measuredKey, height) => {
              setMeasured((current) => {
                if (current.get(measuredKey) === height) return current;
                const next = new Map(current);
                next.set(measuredKey, height);
                return next;
              });
            },
          });
          observer().observe(element);
          return () => {
            observer().unobserve(element);
          };
        }}
      >
        {renderItem(index)}
      </div>,
    );
  }

  const list = (
    <div
      ref={listRef}
      role={role}
      data-testid={testId}
      className={className}
      style={{ display: "flex", flexDirection: "column" }}
    >
      <div aria-hidden="true" style={{ height: offsets[start] ?? 0, flexShrink: 0 }} />
      {rows}
      <div aria-hidden="true" style={{ height: total - (offsets[end] ?? total), flexShrink: 0 }} />
    </div>
  );
  if (maxHeight === undefined) return list;
  return (
    <div ref={boxRef} className={`overflow-y-auto ${boxClassName}`} style={{ maxHeight }}>
      {list}
    </div>
  );
}
