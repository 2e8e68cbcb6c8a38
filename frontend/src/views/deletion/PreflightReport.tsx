// "Preflight Safety Inspection Report": what the targets hold, the media class the preflight
// detected under them, its warnings (only those on screen are rendered) and the settings the
// shredding will use.

import { ClipboardList, TriangleAlert } from "lucide-react";

import Panel from "../../components/Panel";
import VirtualList from "../../components/VirtualList";
import { formatBytes } from "../../lib/format";
import type { DeletionPreview } from "../../lib/types";
import { mediaLabel } from "./deletionText";
import SanitizationSettings from "./SanitizationSettings";

const WARNING_ROW_HEIGHT = 44;

interface PreflightReportProps {
  preview: DeletionPreview;
}

export default function PreflightReport({ preview }: PreflightReportProps) {
  const warnings = preview.warnings;
  const totals = (
    <span data-testid="deletion-report-totals" className="font-mono text-sm font-semibold text-slate-200">
      {`${String(preview.total_files)} files • ${formatBytes(preview.total_bytes)}`}
    </span>
  );
  return (
    <Panel testId="deletion-report" icon={ClipboardList} title="Preflight Safety Inspection Report" badge={totals}>
      <p className="text-sm text-slate-300">
        Detected Media:{" "}
        <span
          data-testid="deletion-detected-media"
          data-media={preview.detected_media_type}
          className="font-semibold text-slate-100"
        >
          {mediaLabel(preview.detected_media_type)}
        </span>
      </p>

      {warnings.length > 0 && (
        <div className="flex flex-col gap-2">
          <span className="text-[11px] font-semibold tracking-wider text-amber-300 uppercase">
            Safety Warnings &amp; Disclosures:
          </span>
          <VirtualList
            testId="deletion-warnings"
            role="list"
            maxHeight="16rem"
            count={warnings.length}
            itemKey={(index) => `${String(index)}\u0000${warnings[index] ?? ""}`}
            estimateHeight={() => WARNING_ROW_HEIGHT}
            gap={6}
            renderItem={(index) => (
              <p
                role="listitem"
                data-testid="deletion-warning"
                className="flex items-start gap-2 rounded-xl border border-amber-800 bg-amber-950 px-3 py-2 text-xs break-words text-amber-200"
              >
                <TriangleAlert aria-hidden="true" className="mt-0.5 h-3.5 w-3.5 shrink-0" />
                <span className="min-w-0 flex-1">{warnings[index]}</span>
              </p>
            )}
          />
        </div>
      )}

      <SanitizationSettings />
    </Panel>
  );
}
