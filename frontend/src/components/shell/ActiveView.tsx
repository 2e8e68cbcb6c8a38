// Shows the one view whose id is active. A view is made when it becomes active and dropped when
// another is chosen, so its on-open loading runs each time; what it holds (inputs, answers, busy
// flags) lives in its module-level store (lib/viewStore) and is there again when it comes back.

import type { ViewId } from "../../lib/views";
import { views } from "../../lib/views";
import type { Capability, StorageStatus } from "../../lib/types";
import ArchivesView from "../../views/archives/ArchivesView";
import AuditLedgerView from "../../views/audit/AuditLedgerView";
import BackupsView from "../../views/backups/BackupsView";
import DashboardView from "../../views/dashboard/DashboardView";
import DeletionView from "../../views/deletion/DeletionView";
import DocumentsView from "../../views/documents/DocumentsView";
import DuplicateFinderView from "../../views/duplicates/DuplicateFinderView";
import FileInspectorView from "../../views/inspector/FileInspectorView";
import MediaView from "../../views/media/MediaView";
import RecoveryView from "../../views/recovery/RecoveryView";
import ProductivityView from "../../views/productivity/ProductivityView";
import SettingsView from "../../views/settings/SettingsView";
import UnavailableView from "../../views/UnavailableView";
import VaultsView from "../../views/vaults/VaultsView";

interface ActiveViewProps {
  view: ViewId;
  capabilities: readonly Capability[];
  storageStatus: StorageStatus | null;
  onNavigate: (view: ViewId) => void;
  onCapabilitiesChange: (capabilities: Capability[]) => void;
}

export default function ActiveView({
  view,
  capabilities,
  storageStatus,
  onNavigate,
  onCapabilitiesChange,
}: ActiveViewProps) {
  switch (view) {
    case "dashboard":
      return <DashboardView capabilities={capabilities} storageStatus={storageStatus} onNavigate={onNavigate} />;
    case "inspector":
      return <FileInspectorView />;
    case "duplicates":
      return <DuplicateFinderView />;
    case "documents":
      return <DocumentsView />;
    case "media":
      return <MediaView />;
    case "recovery":
      return <RecoveryView />;
    case "productivity":
      return <ProductivityView />;
    case "archives":
      return <ArchivesView />;
    case "vaults":
      return <VaultsView />;
    case "backups":
      return <BackupsView />;
    case "deletion":
      return <DeletionView />;
    case "audit":
      return <AuditLedgerView />;
    case "settings":
      return <SettingsView capabilities={capabilities} onCapabilitiesChange={onCapabilitiesChange} />;
    default: {
      const label = views.find((entry) => entry.id === view)?.label ?? view;
      return <UnavailableView key={view} label={label} />;
    }
  }
}
