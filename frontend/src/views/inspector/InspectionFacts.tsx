// The facts of the inspected file: its size, the content type found from its first bytes, the
// read-only attribute and its two time stamps.

import { CalendarClock, FileType, HardDrive } from "lucide-react";

import { displayText, formatCount, formatDateTime, formatFileSize } from "../../lib/format";
import type { FileInspection } from "../../lib/types";
import FactCard from "./FactCard";

interface InspectionFactsProps {
  inspection: FileInspection;
}

export default function InspectionFacts({ inspection }: InspectionFactsProps) {
  const mime = displayText(inspection.mime_type);
  return (
    <section data-testid="inspector-facts" className="grid gap-4 md:grid-cols-3">
      <FactCard testId="inspector-fact-size" icon={HardDrive} iconClass="text-sky-400" title="File Size">
        <p data-testid="inspector-size" className="text-lg font-bold text-white">
          {formatFileSize(inspection.file_size)}
        </p>
        <p data-testid="inspector-size-bytes" className="font-mono text-xs text-slate-400">
          {`${formatCount(inspection.file_size)} bytes`}
        </p>
      </FactCard>
      <FactCard testId="inspector-fact-format" icon={FileType} iconClass="text-indigo-400" title="Detected Magic Format">
        <p data-testid="inspector-mime" className="font-mono text-sm font-bold break-all text-white">
          {mime === "" ? "Unknown binary" : mime}
        </p>
        <p className="text-xs text-slate-400">
          {"Read-Only: "}
          <span
            data-testid="inspector-readonly"
            className={`font-semibold ${inspection.is_read_only ? "text-amber-400" : "text-emerald-400"}`}
          >
            {inspection.is_read_only ? "Yes" : "No"}
          </span>
        </p>
      </FactCard>
      <FactCard testId="inspector-fact-times" icon={CalendarClock} iconClass="text-emerald-400" title="Timestamps">
        <p className="text-xs text-slate-300">
          {"Mod: "}
          <span data-testid="inspector-modified" className="font-mono">
            {formatDateTime(inspection.modified_at)}
          </span>
        </p>
        <p className="text-xs text-slate-300">
          {"Cre: "}
          <span data-testid="inspector-created" className="font-mono">
            {formatDateTime(inspection.created_at)}
          </span>
        </p>
      </FactCard>
    </section>
  );
}
