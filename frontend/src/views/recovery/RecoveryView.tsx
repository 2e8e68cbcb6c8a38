// The Recovery page: the machine's storage devices and volumes, and the read-only forensic
// tools (disk imaging, signature carving, extraction of carved files, partition tables and
// storage health, mobile backups) in six tabs under one header. Opening the page and "Rescan
// Storage" ask for both storage lists. Fields and answers live in recoveryStore.

import { RefreshCw } from "lucide-react";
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
import { type RecoveryTab, VIEW_HEADER } from "./recoveryText";
import ViewHeader from "../../components/ViewHeader";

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
      <ViewHeader {...VIEW_HEADER} aside={<RescanButton loading={loading} />}>
        <TabButtons testIdPrefix="recovery-tab" choices={tabs} chosen={tab} onChoose={chooseTab} />
      </ViewHeader>

      {tab === "devices" && <DevicesTab />}
      {tab === "imaging" && <ImagingTab />}
      {tab === "carving" && <CarvingTab />}
      {tab === "extraction" && <ExtractionTab />}
      {tab === "partitions" && <PartitionsHealthTab />}
      {tab === "mobile" && <MobileTab />}
    </div>
  );
}

/** "Rescan Storage": asks for both storage lists again; it spins while they load. */
function RescanButton({ loading }: { loading: boolean }) {
  return (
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
  );
}
