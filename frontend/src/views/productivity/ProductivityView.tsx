// The Productivity & AI page: bulk renaming with preview and undo, dry-run folder
// synchronisation, e-mail file inspection and opt-in document classification, in four tabs
// under one header. Fields and answers live in productivityStore.

import { Sparkles } from "lucide-react";

import ViewHeader from "../../components/ViewHeader";
import TabButtons from "../../components/TabButtons";
import { useStoreField } from "../../lib/viewStore";
import DocumentAiTab from "./DocumentAiTab";
import EmailTab from "./EmailTab";
import { chooseTab } from "./productivityActions";
import { type ProductivityTab, productivityStore } from "./productivityStore";
import RenamerTab from "./RenamerTab";
import SyncTab from "./SyncTab";

const TABS: readonly { id: ProductivityTab; label: string }[] = [
  { id: "renamer", label: "Bulk Renamer" },
  { id: "sync", label: "Folder Synchronization" },
  { id: "email", label: "Email Metadata Studio" },
  { id: "ai", label: "Guarded Document AI" },
];

export default function ProductivityView() {
  const [tab] = useStoreField(productivityStore, "tab");
  return (
    <div data-testid="view-productivity" className="mx-auto flex max-w-6xl flex-col gap-6 pb-12">
      <ViewHeader
        icon={Sparkles}
        tone="blue"
        title="Advanced Office Productivity & Opt-In AI Intelligence"
        badge={{ testId: "productivity-badge", text: "Module H & I" }}
        description={
          <>
            Rule-based bulk renaming with collision prevention and cryptographic undo, dry-run folder synchronization,
            forensic email (.eml) metadata inspection, and guarded local document classification requiring explicit
            operator opt-in consent.
          </>
        }
      >
        <TabButtons testIdPrefix="productivity-tab" choices={TABS} chosen={tab} onChoose={chooseTab} />
      </ViewHeader>

      {tab === "renamer" && <RenamerTab />}
      {tab === "sync" && <SyncTab />}
      {tab === "email" && <EmailTab />}
      {tab === "ai" && <DocumentAiTab />}
    </div>
  );
}
