// "Email Metadata Studio": one saved message's header fields, the start of its body and the
// attachments its body announces, as the back end's line scanner read them (nothing decoded).

import { Mail, Paperclip, ScanSearch } from "lucide-react";

import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import VirtualList from "../../components/VirtualList";
import { fileFilterPresets } from "../../lib/fileFilters";
import { useStoreField } from "../../lib/viewStore";
import ActionButton from "../../components/ActionButton";
import { inspectEmail } from "./productivityActions";
import { productivityStore } from "./productivityStore";
import { kbText, listText } from "./productivityText";

const ATTACHMENT_ROW_HEIGHT = 30;

export default function EmailTab() {
  const [path, setPath] = useStoreField(productivityStore, "emailPath");
  const [inspection] = useStoreField(productivityStore, "emailInspection");
  const [error] = useStoreField(productivityStore, "emailError");
  const [busy] = useStoreField(productivityStore, "emailBusy");

  const canInspect = !busy && path !== "";
  const fields = inspection === null
    ? []
    : [
        { key: "from", label: "From:", value: inspection.from === "" ? "—" : inspection.from },
        { key: "subject", label: "Subject:", value: inspection.subject === "" ? "—" : inspection.subject },
        { key: "to", label: "To:", value: listText(inspection.to) },
        { key: "cc", label: "Cc:", value: listText(inspection.cc) },
      ];
  return (
    <div data-testid="productivity-email-panel" className="flex min-w-0 flex-col gap-6">
      <section className="flex min-w-0 flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
        <h3 className="flex items-center gap-2 text-base font-bold text-white">
          <Mail aria-hidden="true" className="h-5 w-5 text-sky-400" />
          Forensic Email (.eml) Inspection
        </h3>
        <div className="flex flex-wrap items-end gap-3">
          <PathInput
            testId="productivity-email-path"
            className="min-w-64 flex-1"
            label="Email File"
            value={path}
            onChange={setPath}
            onEnter={canInspect ? () => void inspectEmail() : undefined}
            mode="file"
            filters={[...fileFilterPresets.email]}
            placeholder="/home/user/Mail/message.eml"
            dialogTitle="Select RFC-822 Email File"
            disabled={busy}
          />
          <ActionButton
            testId="productivity-email-inspect"
            icon={ScanSearch}
            label="Inspect Email"
            busyLabel="Inspecting..."
            running={busy}
            disabled={!canInspect}
            onClick={() => void inspectEmail()}
            tone="read"
          />
        </div>
        {error !== null && <ErrorPanel testId="productivity-email-error" text={error} />}
      </section>
      {inspection !== null && (
        <section
          data-testid="productivity-email-result"
          className="flex min-w-0 flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
        >
          <div className="flex flex-wrap items-baseline justify-between gap-3">
            <h3 data-testid="productivity-email-headers" className="text-base font-bold text-white">
              {`Header Analysis (${String(inspection.headers_count)} RFC-822 Headers Extracted)`}
            </h3>
            <span data-testid="productivity-email-date" className="font-mono text-xs text-slate-400">
              {inspection.date ?? "Unknown Date"}
            </span>
          </div>
          <dl className="grid grid-cols-[auto_minmax(0,1fr)] gap-x-4 gap-y-2 text-sm">
            {fields.map((field) => (
              <div key={field.key} className="contents">
                <dt className="font-semibold text-slate-400">{field.label}</dt>
                <dd data-testid={`productivity-email-${field.key}`} className="min-w-0 break-all text-slate-100">
                  {field.value}
                </dd>
              </div>
            ))}
          </dl>
          <div className="flex flex-col gap-1.5">
            <span className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">
              Decoded Body Snippet:
            </span>
            <pre
              data-testid="productivity-email-snippet"
              className="max-h-64 overflow-y-auto rounded-xl border border-slate-800 bg-porcelain p-3 font-mono text-xs break-all whitespace-pre-wrap text-slate-200"
            >
              {inspection.body_snippet}
            </pre>
          </div>
          {inspection.attachments.length > 0 && (
            <div className="flex flex-col gap-2">
              <span className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">
                {`Detected Attachments (${String(inspection.attachments.length)}):`}
              </span>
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
                      <span className="text-slate-400">{`(${kbText(attachment.size_bytes)})`}</span>
                    </div>
                  );
                }}
              />
            </div>
          )}
        </section>
      )}
    </div>
  );
}
