// The result of the last chain verification, with the number of events shown.

import { CircleCheckBig, ShieldAlert } from "lucide-react";

interface VerificationBannerProps {
  verified: boolean;
  recordCount: number;
}

export default function VerificationBanner({ verified, recordCount }: VerificationBannerProps) {
  return (
    <div
      data-testid="audit-verify-result"
      data-verified={verified ? "true" : "false"}
      className={`flex items-center justify-between gap-4 rounded-2xl border px-5 py-4 ${
        verified ? "border-emerald-800 bg-emerald-950" : "border-rose-800 bg-rose-950"
      }`}
    >
      <div className="flex items-start gap-3">
        {verified ? (
          <CircleCheckBig aria-hidden="true" className="mt-0.5 h-5 w-5 shrink-0 text-emerald-400" />
        ) : (
          <ShieldAlert aria-hidden="true" className="mt-0.5 h-5 w-5 shrink-0 text-rose-400" />
        )}
        <div>
          <p className={`text-sm font-bold ${verified ? "text-emerald-300" : "text-rose-300"}`}>
            {verified
              ? "Audit Chain Cryptographically Verified (Tamper-Free)"
              : "Audit Chain Integrity Mismatch Detected!"}
          </p>
          <p className={`mt-0.5 text-xs ${verified ? "text-emerald-400" : "text-rose-400"}`}>
            {verified
              ? "All sequential SHA-256 parent-child hashes match mathematical expectations from genesis block."
              : "One or more events in the ledger have been altered or deleted outside the application."}
          </p>
        </div>
      </div>
      <span
        data-testid="audit-total-records"
        className="shrink-0 rounded-full border border-slate-700 bg-porcelain px-3 py-1 font-mono text-[11px] text-slate-300"
      >
        {`Total Records: ${String(recordCount)}`}
      </span>
    </div>
  );
}
