// The Recovery page: the machine's storage devices and volumes, and the read-only forensic
// tools (disk imaging, signature carving, extraction of carved files, partition tables and
// storage health, mobile backups) in six tabs under one header. Opening the page and "Rescan
// Storage" ask for both storage lists. Fields and answers live in recoveryStore.

import { HardDrive, RefreshCw } from "lucide-react";
import { useEffect } from "react";

import TabButtons from "../../components/TabButtons";
import { useStoreField } from "../../lib/viewStore";
import CarvingTab from "./CarvingTab";
import DevicesTab from "./DevicesTab";
import ExtractionTab from "./ExtractionTab";
import ImagingTab from "./ImagingTab";
import MobileTab from "./MobileTab";
import PartitionsHealthTab from "./PartitionsHealthTab";
import { chooseTab, loadStorage } from "./recoveryActions";
import { recoveryStore } from "./recoveryStore";
import type { RecoveryTab } from "./recoveryText";

export default function RecoveryView() {
  const [tab] = useStoreField(recoveryStore, "tab");
  const [devices] = useStoreField(recoveryStore, "devices");
  const [selected] = useStoreField(recoveryStore, "selected");
  const [loading] = useStoreField(recoveryStore, "loadingStorage");

  useEffect(() => {
    void loadStorage();
  }, []);

  const tabs: readonly { id: RecoveryTab; label: string }[] = [
    { id: "devices", label: `Storage Devices (${String(devices.length)})` },
    { id: "imaging", label: "Bitstream Disk Imaging" },
    { id: "carving", label: "Forensic File Carving" },
    { id: "extraction", label: `Extraction & Recovery (${String(selected.length)})` },
    { id: "partitions", label: "Partitions & Health" },
    { id: "mobile", label: "Lawful Mobile Backups" },
  ];

  return (
    <div data-testid="view-recovery" className="mx-auto flex max-w-6xl flex-col gap-6 pb-12">
      <section className="flex flex-col gap-5 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
        <div className="flex flex-wrap items-start justify-between gap-4">
          <div className="flex min-w-0 flex-1 items-start gap-4">
            <div className="flex h-12 w-12 shrink-0 items-center justify-center rounded-2xl bg-blue-800 text-blue-300 shadow-clay">
              <HardDrive aria-hidden="true" className="h-6 w-6" />
            </div>
            <div className="min-w-0">
              <div className="flex flex-wrap items-center gap-2">
                <h2 className="text-xl font-bold text-white">Module A — Device Discovery &amp; Forensic Recovery</h2>
                <span
                  data-testid="recovery-badge"
                  className="rounded-full border border-emerald-800 bg-emerald-950 px-3 py-1 text-xs font-semibold text-emerald-300"
                >
                  Read-Only Safe
                </span>
              </div>
              <p className="mt-1 text-sm text-slate-400">
                Bitstream forensic acquisition, dual-hash (BLAKE3 + SHA-256) checkpoints, and signature-based file
                carving from unallocated space.
              </p>
            </div>
          </div>
          <button
            type="button"
            data-testid="recovery-rescan"
            data-loading={loading ? "true" : "false"}
            disabled={loading}
            onClick={() => void loadStorage()}
            className="flex shrink-0 items-center gap-2 rounded-xl border border-slate-700 bg-porcelain px-4 py-2 text-sm font-semibold text-slate-200 hover:text-slate-100 disabled:opacity-60"
          >
            <RefreshCw aria-hidden="true" className={`h-4 w-4 ${loading ? "animate-spin" : ""}`} />
            Rescan Storage
          </button>
        </div>
        <TabButtons testIdPrefix="recovery-tab" choices={tabs} chosen={tab} onChoose={chooseTab} />
      </section>

      {tab === "devices" && <DevicesTab />}
      {tab === "imaging" && <ImagingTab />}
      {tab === "carving" && <CarvingTab />}
      {tab === "extraction" && <ExtractionTab />}
      {tab === "partitions" && <PartitionsHealthTab />}
      {tab === "mobile" && <MobileTab />}
    </div>
  );
}
