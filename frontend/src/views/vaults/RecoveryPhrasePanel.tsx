// The recovery phrase of a vault just made. It exists only in the create answer, so this panel
// is the one place the user ever sees it.

import { Check, Copy, KeyRound, X } from "lucide-react";

export type CopyState = "idle" | "copied" | "failed";

interface RecoveryPhrasePanelProps {
  phrase: string;
  copyState: CopyState;
  onCopy: () => void;
}

const COPY_LABEL: Record<CopyState, string> = { idle: "Copy", copied: "Copied!", failed: "Copy failed" };

export default function RecoveryPhrasePanel({ phrase, copyState, onCopy }: RecoveryPhrasePanelProps) {
  let CopyIcon = Copy;
  if (copyState === "copied") CopyIcon = Check;
  else if (copyState === "failed") CopyIcon = X;
  return (
    <div data-testid="vaults-phrase" className="flex flex-col gap-3 rounded-xl border border-amber-800 bg-amber-950 p-4">
      <div className="flex items-center justify-between gap-3">
        <h5 className="flex items-center gap-2 text-sm font-bold text-amber-300">
          <KeyRound aria-hidden="true" className="h-4 w-4" />
          Emergency Recovery Mnemonic
        </h5>
        <button
          type="button"
          data-testid="vaults-phrase-copy"
          data-copy-state={copyState}
          onClick={onCopy}
          className="flex items-center gap-1.5 rounded-lg border border-amber-800 bg-porcelain px-3 py-1 text-xs font-semibold text-amber-300"
        >
          <CopyIcon aria-hidden="true" className="h-3.5 w-3.5" />
          {COPY_LABEL[copyState]}
        </button>
      </div>
      <p
        data-testid="vaults-phrase-text"
        className="rounded-lg border border-amber-800 bg-porcelain px-3 py-2 font-mono text-sm break-words text-white select-all"
      >
        {phrase}
      </p>
      <p className="text-xs text-amber-300">
        Write this 12-word phrase down and store it in a secure location. It can decrypt the vault even if the
        passphrase is lost.
      </p>
    </div>
  );
}
