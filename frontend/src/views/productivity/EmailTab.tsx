// "Email Metadata Studio": one saved message's header fields, the start of its body and the
// attachments its body announces, as the back end's line scanner read them (nothing decoded).

import { Mail, Paperclip, ScanSearch } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import ErrorPanel from "../../components/ErrorPanel";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import VirtualList from "../../components/VirtualList";
import { fileFilterPresets } from "../../lib/fileFilters";
import { useStoreField } from "../../lib/viewStore";
import FactLines from "./FactLines";
import LabelledBlock from "./LabelledBlock";
import { inspectEmail } from "./productivityActions";
import { productivityStore } from "./productivityStore";
import { ACTIONS, attachmentSizeText, emailFacts, headerHeading, PATH_FIELDS } from "./productivityText";

const ATTACHMENT_ROW_HEIGHT = 30;

// The field keeps a usable width beside its button.
const FILE_FIELD = { className: "min-w-64 flex-1", mode: "file" as const, filters: [...fileFilterPresets.email] };

export default function EmailTab() {
  const [path, setPath] = useStoreField(productivityStore, "emailPath");
  const [inspection] = useStoreField(productivityStore, "emailInspection");
  const [error] = useStoreField(productivityStore, "emailError");
  const [busy] = useStoreField(productivityStore, "emailBusy");

  const canInspect = !busy && path !== "";
  const inspect = () => void inspectEmail();
  return (
    <div data-testid="productivity-email-panel" className="flex min-w-0 flex-col gap-6">
      <Panel title="Forensic Email (.eml) Inspection" icon={Mail}>
        <div className="flex flex-wrap items-end gap-3">
          <PathInput
            {...PATH_FIELDS.email}
            {...FILE_FIELD}
            value={path}
            onChange={setPath}
            onEnter={canInspect ? inspect : undefined}
            disabled={busy}
          />
          <ActionButton {...ACTIONS.email} icon={ScanSearch} running={busy} disabled={!canInspect} onClick={inspect} />
        </div>
        {error !== null && <ErrorPanel testId="productivity-email-error" text={error} />}
      </Panel>
      {inspection !== null && (
        <Panel
          testId="productivity-email-result"
          title={headerHeading(inspection)}
          titleTestId="productivity-email-headers"
          badge={
            <span data-testid="productivity-email-date" className="font-mono text-xs text-slate-400">
              {inspection.date ?? "Unknown Date"}
            </span>
          }
        >
          <FactLines testId="productivity-email" facts={emailFacts(inspection)} wrap="anywhere" />
          <LabelledBlock label="Decoded Body Snippet:">
            <pre
              data-testid="productivity-email-snippet"
              className="max-h-64 overflow-y-auto rounded-xl border border-slate-800 bg-porcelain p-3 font-mono text-xs break-all whitespace-pre-wrap text-slate-200"
            >
              {inspection.body_snippet}
            </pre>
          </LabelledBlock>
          {inspection.attachments.length > 0 && (
            <LabelledBlock label={`Detected Attachments (${String(inspection.attachments.length)}):`}>
              <VirtualList
                testId="productivity-email-attachments"
                role="list"
                maxHeight="16rem"
                count={inspection.attachments.length}
                itemKey={(index) => `${inspection.attachments[index]?.filename ?? ""}\u0000${String(index)}`}
                estimateHeight={() => ATTACHMENT_ROW_HEIGHT}
                gap={6}
                renderItem={(index) => {
                  const attachment = inspection.attachments[index];
                  if (attachment === undefined) return null;
                  return (
                    <div
                      role="listitem"
                      data-testid="productivity-email-attachment"
                      className="flex flex-wrap items-center gap-2 rounded-xl border border-slate-800 bg-porcelain px-3 py-1.5 text-xs"
                    >
                      <Paperclip aria-hidden="true" className="h-3.5 w-3.5 shrink-0 text-sky-400" />
                      <span className="min-w-0 font-mono break-all text-slate-100">{attachment.filename}</span>
                      <span className="text-slate-400">{attachment.content_type}</span>
                      <span className="text-slate-400">{`(${attachmentSizeText(attachment.size_bytes)})`}</span>
                    </div>
                  );
                }}
              />
            </LabelledBlock>
          )}
        </Panel>
      )}
    </div>
  );
}
