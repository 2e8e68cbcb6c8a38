// The last rename preview: its heading (items and collisions) and one row per item with the
// original name, the proposed name and whether it collides. Only the rows on screen are drawn.

import type { RenamePreview } from "../../lib/types";
import ItemTable from "./ItemTable";
import { previewHeading } from "./productivityText";

const COLUMNS = "grid grid-cols-[minmax(0,1fr)_minmax(0,1fr)_5.5rem] gap-3";

interface RenamePreviewTableProps {
  preview: RenamePreview;
}

export default function RenamePreviewTable({ preview }: RenamePreviewTableProps) {
  const items = Array.isArray(preview.items) ? preview.items : [];
  return (
    <section
      data-testid="productivity-rename-preview"
      data-collisions={String(preview.collision_count)}
      className="flex min-w-0 flex-col gap-3 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
    >
      <h3 data-testid="productivity-rename-preview-heading" className="text-base font-bold text-white">
        {previewHeading(preview)}
      </h3>
      <ItemTable
        testId="productivity-rename-preview-rows"
        columns={COLUMNS}
        headings={["Original File", "Proposed Name", "Collision"]}
        items={items}
        itemKey={(item) => item.original_path}
        renderRow={(item) => (
          <div
            role="row"
            data-testid="productivity-rename-preview-row"
            data-collision={item.has_collision ? "true" : "false"}
            className={`${COLUMNS} items-center rounded-xl border px-3 py-1.5 font-mono text-xs ${
              item.has_collision ? "border-rose-800 bg-rose-950" : "border-slate-800 bg-porcelain"
            }`}
          >
            <span data-testid="productivity-rename-original" className="min-w-0 break-words text-slate-200">
              {item.original_name}
            </span>
            <span data-testid="productivity-rename-proposed" className="min-w-0 break-words text-slate-100">
              {item.proposed_name}
            </span>
            <span
              data-testid="productivity-rename-state"
              className={`font-sans font-semibold ${item.has_collision ? "text-rose-300" : "text-emerald-300"}`}
            >
              {item.has_collision ? "Collision" : "OK"}
            </span>
          </div>
        )}
      />
    </section>
  );
}
