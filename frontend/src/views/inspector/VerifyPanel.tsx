// The matcher: an expected checksum pasted by the user, checked against the file's digests.
// Verify waits for both a path and a checksum; Enter in the field verifies.

import { CircleCheckBig, ShieldCheck, ShieldX } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import Panel from "../../components/Panel";
import { runOnEnter } from "../../lib/keys";

interface VerifyPanelProps {
  expected: string;
  onExpectedChange: (text: string) => void;
  /** The inspector's path field holds a path. */
  pathGiven: boolean;
  verification: boolean | null;
  verifying: boolean;
  onVerify: () => void;
}

const VERIFY_BUTTON = {
  testId: "inspector-verify",
  icon: ShieldCheck,
  label: "Verify",
  className:
    "flex shrink-0 items-center justify-center gap-2 rounded-xl bg-emerald-600 px-4 py-2 text-sm font-semibold text-emerald-300 disabled:opacity-60",
};

export default function VerifyPanel({
  expected,
  onExpectedChange,
  pathGiven,
  verification,
  verifying,
  onVerify,
}: VerifyPanelProps) {
  const canVerify = pathGiven && expected.trim() !== "" && !verifying;
  return (
    <Panel
      testId="inspector-verify-panel"
      title="Integrity Verification Matcher"
      icon={ShieldCheck}
      iconClass="text-emerald-400"
    >
      <div className="flex flex-col gap-3 md:flex-row">
        <input
          type="text"
          data-testid="inspector-expected"
          value={expected}
          placeholder="Paste expected SHA-256, BLAKE3, or SHA-512 checksum..."
          aria-label="Expected checksum"
          spellCheck={false}
          onChange={(event) => {
            onExpectedChange(event.target.value);
          }}
          onKeyDown={runOnEnter(canVerify ? onVerify : undefined)}
          className="min-w-0 flex-1 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 font-mono text-sm text-slate-100"
        />
        <ActionButton {...VERIFY_BUTTON} running={verifying} disabled={!canVerify} onClick={onVerify} />
      </div>
      {verification !== null && (
        <p
          data-testid="inspector-verify-result"
          data-match={verification ? "true" : "false"}
          className={`flex items-center gap-2 rounded-xl border px-4 py-2.5 text-sm font-semibold ${
            verification
              ? "border-emerald-800 bg-emerald-950 text-emerald-300"
              : "border-rose-800 bg-rose-950 text-rose-300"
          }`}
        >
          {verification ? (
            <CircleCheckBig aria-hidden="true" className="h-4 w-4 shrink-0" />
          ) : (
            <ShieldX aria-hidden="true" className="h-4 w-4 shrink-0" />
          )}
          {verification
            ? "Match confirmed! File matches the provided checksum exactly."
            : "Mismatch detected! File checksum does not match the provided value."}
        </p>
      )}
    </Panel>
  );
}
