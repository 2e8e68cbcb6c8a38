// The facts of the inspected file: its size, the content type found from its first bytes, the
// read-only attribute and its two time stamps.

import { CalendarClock, FileType, HardDrive } from "lucide-react";

import ResultCard from "../../components/ResultCard";
import { displayText, formatCount, formatDateTime, formatFileSize } from "../../lib/format";
import type { FileInspection } from "../../lib/types";

interface InspectionFactsProps {
  inspection: FileInspection;
}

const LINES = "flex flex-col gap-1";

export default function InspectionFacts({ inspection }: InspectionFactsProps) {
  const mime = displayText(inspection.mime_type);
  const times = [
    { label: "Mod: ", testId: "inspector-modified", at: inspection.modified_at },
    { label: "Cre: ", testId: "inspector-created", at: inspection.created_at },
  ];
  return (
    <section data-testid="inspector-facts" className="grid gap-4 md:grid-cols-3">
      <ResultCard testId="inspector-fact-size" icon={HardDrive} tone="info" title="File Size">
        <div className={LINES}>
          <p data-testid="inspector-size" className="text-lg font-bold text-white">
            {formatFileSize(inspection.file_size)}
          </p>
          <p data-testid="inspector-size-bytes" className="font-mono text-xs text-slate-400">
            {`${formatCount(inspection.file_size)} bytes`}
          </p>
        </div>
      </ResultCard>
      <ResultCard testId="inspector-fact-format" icon={FileType} tone="info" title="Detected Magic Format">
        <div className={LINES}>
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
        </div>
      </ResultCard>
      <ResultCard testId="inspector-fact-times" icon={CalendarClock} tone="info" title="Timestamps">
        <div className={LINES}>
          {times.map((time) => (
            <p key={time.testId} className="text-xs text-slate-300">
              {time.label}
              <span data-testid={time.testId} className="font-mono">
                {formatDateTime(time.at)}
              </span>
            </p>
          ))}
        </div>
      </ResultCard>
    </section>
  );
}
