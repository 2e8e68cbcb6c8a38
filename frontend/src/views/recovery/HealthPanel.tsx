// "Storage Health & SSD TRIM Diagnostics": the disk behind a device or mount point, its media,
// TRIM policy and SMART health, with the advisories that tell whether deleted data may already
// be gone.

import { Activity } from "lucide-react";

import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import { useStoreField } from "../../lib/viewStore";
import ActionButton from "../../components/ActionButton";
import FactGrid from "./FactGrid";
import PanelHeading from "./PanelHeading";
import { assessHealth } from "./recoveryActions";
import { recoveryStore } from "./recoveryStore";
import { mediaTechnology } from "./recoveryText";

export default function HealthPanel() {
  const [path, setPath] = useStoreField(recoveryStore, "healthPath");
  const [report] = useStoreField(recoveryStore, "healthReport");
  const [error] = useStoreField(recoveryStore, "healthError");
  const [busy] = useStoreField(recoveryStore, "healthBusy");

  return (
    <section
      data-testid="recovery-health-panel"
      className="@container flex min-w-0 flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
    >
      <PanelHeading icon={Activity} title="Storage Health & SSD TRIM Diagnostics" badge="TRIM Forensics" />
      <PathInput
        testId="recovery-health-path"
        label="Device or Mount Point"
        value={path}
        onChange={setPath}
        onEnter={busy ? undefined : () => void assessHealth()}
        mode="folder"
        placeholder="e.g. /dev/sda or /"
        dialogTitle="Select Device or Mount Point"
      />
      <div className="flex justify-end">
        <ActionButton
          testId="recovery-health-start"
          icon={Activity}
          label="Assess Health"
          busyLabel="Assessing..."
          running={busy}
          disabled={busy}
          onClick={() => void assessHealth()}
          tone="read"
        />
      </div>
      {error !== null && <ErrorPanel testId="recovery-health-error" text={error} />}
      {report !== null && (
        <div data-testid="recovery-health-report" className="flex min-w-0 flex-col gap-4">
          <FactGrid
            testId="recovery-health-facts"
            facts={[
              {
                key: "media",
                label: "Media Technology",
                value: mediaTechnology(report),
              },
              {
                key: "trim",
                label: "TRIM Policy",
                value: report.trim_enabled ? "Active (Deterministic Discard)" : "Disabled / Not Supported",
              },
              { key: "smart", label: "SMART Diagnostic", value: report.smart_status },
              {
                key: "reallocated",
                label: "Reallocated Sectors",
                value: report.reallocated_sectors === null ? "Not reported" : String(report.reallocated_sectors),
              },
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
    </section>
  );
}
