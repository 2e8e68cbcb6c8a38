// The dry-run plan: the four counts, then one row per file with its action and its sizes on
// both sides. A plan of thousands of files draws only the rows on screen.

import Panel from "../../components/Panel";
import type { SyncItemAction, SyncPlan } from "../../lib/types";
import ItemTable from "./ItemTable";
import { kbText, syncActionText } from "./productivityText";

const COLUMNS = "grid grid-cols-[minmax(0,1fr)_9.5rem_5.5rem_5.5rem] gap-3";

const ACTION_TONES: Record<SyncItemAction, string> = {
  CopySourceToTarget: "text-sky-300",
  OverwriteTarget: "text-amber-300",
  DeleteFromTarget: "text-rose-300",
  SkipIdentical: "text-slate-400",
  ConflictRequiresReview: "text-amber-300",
};

interface SyncPlanTableProps {
  plan: SyncPlan;
}

export default function SyncPlanTable({ plan }: SyncPlanTableProps) {
  const items = Array.isArray(plan.items) ? plan.items : [];
  const counts = [
    { key: "copy", label: "Copy: ", value: plan.copy_count },
    { key: "overwrite", label: "Overwrite: ", value: plan.overwrite_count },
    { key: "delete", label: "Delete: ", value: plan.delete_count },
    { key: "skip", label: "Skip Identical: ", value: plan.skip_count },
  ];
  return (
    <Panel testId="productivity-sync-plan" title="Dry-Run Plan Summary">
      <div className="flex flex-wrap gap-2">
        {counts.map((count) => (
          <span
            key={count.key}
            data-testid={`productivity-sync-count-${count.key}`}
            className="rounded-full border border-slate-700 bg-porcelain px-3 py-1 text-xs font-semibold text-slate-200"
          >
            {`${count.label}${String(count.value)}`}
          </span>
        ))}
      </div>
      <ItemTable
        testId="productivity-sync-rows"
        columns={COLUMNS}
        headings={["Relative Path", "Action", "Source Size", "Target Size"]}
        items={items}
        itemKey={(item) => item.relative_path}
        renderRow={(item) => (
          <div
            role="row"
            data-testid="productivity-sync-row"
            data-action={item.action}
            className={`${COLUMNS} items-center rounded-xl border border-slate-800 bg-porcelain px-3 py-1.5 text-xs`}
          >
            <span className="min-w-0 font-mono break-all text-slate-200">{item.relative_path}</span>
            <span className={`min-w-0 font-semibold break-words ${ACTION_TONES[item.action]}`}>{syncActionText(item.action)}</span>
            <span className="font-mono text-slate-300">{kbText(item.source_size)}</span>
            <span className="font-mono text-slate-300">{kbText(item.target_size)}</span>
          </div>
        )}
      />
    </Panel>
  );
}
