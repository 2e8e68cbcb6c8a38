// The Documents page: the document tools under one header, in three tabs. The PDF Suite
// inspects a PDF and scrubs its metadata, splits it into pages or ranges, merges several into
// one and rotates pages, each in a sub-tab of its own; the CSV tab inspects a CSV file and
// writes it without its duplicate rows; the office tab converts a document into another format.
// All state lives in documentsStore, so fields and answers survive switching tabs and leaving
// the page while the program runs; only the PDF Suite's error and notice go with a change of
// its sub-tab. Opening the page and every change of tab ask again which office tools are
// installed, for the office tab's badge.

import { FileText } from "lucide-react";
import { useEffect } from "react";

import TabButtons from "../../components/TabButtons";
import ViewHeader from "../../components/ViewHeader";
import { useStoreField } from "../../lib/viewStore";
import CsvTab from "./CsvTab";
import { type DocumentsTab, type PdfTab, documentsStore } from "./documentsStore";
import InspectPanel from "./InspectPanel";
import MergePanel from "./MergePanel";
import OfficeTab from "./OfficeTab";
import { choosePdfTab, chooseTab, loadOfficeAdapters } from "./pdfActions";
import RotatePanel from "./RotatePanel";
import SplitPanel from "./SplitPanel";

const TABS: readonly { id: DocumentsTab; label: string }[] = [
  { id: "pdf", label: "PDF Suite" },
  { id: "csv", label: "CSV Deduplication" },
  { id: "office", label: "Office Converter" },
];

const PDF_TABS: readonly { id: PdfTab; label: string }[] = [
  { id: "inspect", label: "Inspect & Sanitize" },
  { id: "split", label: "Split Pages" },
  { id: "merge", label: "Merge Documents" },
  { id: "rotate", label: "Rotate Pages" },
];

function PdfPanel({ tab }: { tab: PdfTab }) {
  switch (tab) {
    case "inspect":
      return <InspectPanel />;
    case "split":
      return <SplitPanel />;
    case "merge":
      return <MergePanel />;
    case "rotate":
      return <RotatePanel />;
  }
}

export default function DocumentsView() {
  const [tab] = useStoreField(documentsStore, "tab");
  const [pdfTab] = useStoreField(documentsStore, "pdfTab");

  useEffect(() => {
    void loadOfficeAdapters();
  }, []);

  return (
    <div data-testid="view-documents" className="mx-auto flex max-w-5xl flex-col gap-6 pb-12">
      <ViewHeader
        icon={FileText}
        tone="blue"
        title="Documents & Office Workflows"
        badge={{ testId: "documents-badge", text: "Module B" }}
        description="Safe PDF manipulation, metadata scrubbing, tabular CSV deduplication, and office adapters."
      >
        <TabButtons testIdPrefix="documents-tab" choices={TABS} chosen={tab} onChoose={chooseTab} />
      </ViewHeader>

      {tab === "pdf" && (
        <>
          <TabButtons testIdPrefix="documents-pdf-tab" choices={PDF_TABS} chosen={pdfTab} onChoose={choosePdfTab} />
          <PdfPanel tab={pdfTab} />
        </>
      )}
      {tab === "csv" && <CsvTab />}
      {tab === "office" && <OfficeTab />}
    </div>
  );
}
