// A small button that copies a snapshot id; it shows a tick while that id is the one copied last.

import { Check, Copy } from "lucide-react";

/** Which id was copied last (its tick still shows) and how to copy one: the view holds both. */
export interface CopyState {
  copiedId: string | null;
  onCopy: (value: string) => void;
}

interface CopyIdButtonProps {
  testId: string;
  value: string;
  copied: boolean;
  onCopy: (value: string) => void;
}

export default function CopyIdButton({ testId, value, copied, onCopy }: CopyIdButtonProps) {
  return (
    <button
      type="button"
      data-testid={testId}
      data-copied={copied ? "true" : "false"}
      title="Copy snapshot ID"
      aria-label="Copy snapshot ID"
      onClick={() => {
        onCopy(value);
      }}
      className="shrink-0 rounded-lg border border-slate-700 p-1 text-slate-400 hover:text-slate-200"
    >
      {copied ? (
        <Check aria-hidden="true" className="h-3.5 w-3.5 text-emerald-400" />
      ) : (
        <Copy aria-hidden="true" className="h-3.5 w-3.5" />
      )}
    </button>
  );
}
