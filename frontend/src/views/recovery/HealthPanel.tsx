// "Storage Health & SSD TRIM Diagnostics": the disk behind a device or mount point, its media,
// TRIM policy and SMART health, with the advisories that tell whether deleted data may already
// be gone.

import FactGrid from "../../components/FactGrid";
import { useStoreField } from "../../lib/viewStore";
import CheckPanel from "./CheckPanel";
import { assessHealth } from "./recoveryActions";
import { recoveryStore } from "./recoveryStore";
import { mediaTechnology, reallocatedSectors, trimPolicy } from "./recoveryText";

export default function HealthPanel() {
  const [report] = useStoreField(recoveryStore, "healthReport");
  return (
    <CheckPanel kind="health" run={assessHealth} className="@container">
      {report !== null && (
        <div data-testid="recovery-health-report" className="flex min-w-0 flex-col gap-4">
          <FactGrid
            testId="recovery-health-facts"
            facts={[
              { key: "media", label: "Media Technology", value: mediaTechnology(report) },
              { key: "trim", label: "TRIM Policy", value: trimPolicy(report) },
              { key: "smart", label: "SMART Diagnostic", value: report.smart_status },
              { key: "reallocated", label: "Reallocated Sectors", value: reallocatedSectors(report) },
            ]}
          />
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
      )}
    </CheckPanel>
  );
}
