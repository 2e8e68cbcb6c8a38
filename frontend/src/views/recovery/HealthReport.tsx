// What "Storage Health & SSD TRIM Diagnostics" found: the disk's media, TRIM policy and SMART
// health, with the advisories that tell whether deleted data may already be gone.

import FactGrid, { type Fact } from "../../components/FactGrid";
import type { StorageHealthReport } from "../../lib/types";
import { mediaTechnology } from "./recoveryText";

/** The facts of a health report, as its panel shows them. */
function healthFacts(report: StorageHealthReport): Fact[] {
  const reallocated = report.reallocated_sectors;
  return [
    { key: "media", label: "Media Technology", value: mediaTechnology(report) },
    { key: "trim", label: "TRIM Policy", value: report.trim_enabled ? "Active (Deterministic Discard)" : "Disabled / Not Supported" },
    { key: "smart", label: "SMART Diagnostic", value: report.smart_status },
    { key: "reallocated", label: "Reallocated Sectors", value: reallocated === null ? "Not reported" : String(reallocated) },
  ];
}

export default function HealthReport({ report }: { report: StorageHealthReport }) {
  return (
    <div data-testid="recovery-health-report" className="flex min-w-0 flex-col gap-4">
      <FactGrid testId="recovery-health-facts" facts={healthFacts(report)} />
      {report.advisories.length > 0 && (
        <div className="flex flex-col gap-2">
          <h4 className="text-sm font-bold text-slate-200">Forensic Diagnostics &amp; TRIM Advisories</h4>
          <ul data-testid="recovery-health-advisories" className="flex flex-col gap-2">
            {report.advisories.map((advisory, index) => (
              <li
                key={index}
                data-testid="recovery-health-advisory"
                className="rounded-xl border border-amber-800 bg-amber-950 px-4 py-2.5 text-sm break-words text-amber-300"
              >
                {advisory}
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
