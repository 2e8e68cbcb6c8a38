// One digest of the hash report with its copy button; the button shows a tick while `copied`.

import { Check, Copy } from "lucide-react";

import { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";

interface DigestRowProps {
  testId: string;
  label: string;
  digest: string;
  copyHint: string;
  copied: boolean;
  onCopy: () => void;
}

export default function DigestRow({ testId, label, digest, copyHint, copied, onCopy }: DigestRowProps) {
  return (
    <div className="flex flex-col gap-1.5 rounded-xl border border-slate-800 bg-porcelain px-4 py-3">
      <span className={FIELD_LABEL_CLASS}>{label}</span>
      <div className="flex items-start gap-3">
        <code data-testid={testId} className="min-w-0 flex-1 font-mono text-xs break-all text-slate-200">
          {digest}
        </code>
        <button
          type="button"
          data-testid={`${testId}-copy`}
          data-copied={copied ? "true" : "false"}
          title={copyHint}
          aria-label={copyHint}
          onClick={onCopy}
          className="shrink-0 rounded-lg border border-slate-700 p-1.5 text-slate-400 hover:text-slate-200"
        >
          {copied ? (
            <Check aria-hidden="true" className="h-3.5 w-3.5 text-emerald-400" />
          ) : (
            <Copy aria-hidden="true" className="h-3.5 w-3.5" />
          )}
        </button>
      </div>
    </div>
  );
}
