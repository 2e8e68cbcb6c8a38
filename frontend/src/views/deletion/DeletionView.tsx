// The Secure Erasure page: targets are collected, inspected by a preflight, shredded behind a
// two-stage authorisation with the chosen standard and media class, and the deletion
// certificates of the run can be verified and copied. All state lives in deletionStore.

import { ShieldAlert, ShieldCheck } from "lucide-react";

import { useStoreField } from "../../lib/viewStore";
import AuthorizationGate from "./AuthorizationGate";
import { deletionStore } from "./deletionStore";
import DeletionResultPanel from "./DeletionResultPanel";
import PreflightReport from "./PreflightReport";
import TargetsPanel from "./TargetsPanel";

export default function DeletionView() {
  const [preview] = useStoreField(deletionStore, "preview");
  const [result] = useStoreField(deletionStore, "result");
  const [remains] = useStoreField(deletionStore, "remains");

  return (
    <div data-testid="view-deletion" className="mx-auto flex max-w-6xl flex-col gap-6 pb-12">
      <section className="flex flex-wrap items-start justify-between gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
        <div className="flex min-w-0 flex-1 items-start gap-4">
          <div className="flex h-12 w-12 shrink-0 items-center justify-center rounded-2xl bg-rose-800 text-rose-300 shadow-clay">
            <ShieldAlert aria-hidden="true" className="h-6 w-6" />
          </div>
          <div className="min-w-0">
            <h2 className="flex flex-wrap items-center gap-x-3 gap-y-1 text-xl font-bold text-white">
              Module G — Policy-Governed Secure Deletion
              <span
                data-testid="deletion-compliance-badge"
                className="rounded-full border border-rose-800 bg-rose-950 px-3 py-0.5 text-xs font-semibold text-rose-300"
              >
                NIST SP 800-88 &amp; DoD Compliant
              </span>
            </h2>
            <p className="mt-1 text-sm text-slate-400">
              Multi-pass sector overwriting, cryptographically audited deletion certificates, explicit SSD
              wear-leveling disclosures, and two-stage authorization safety gates.
            </p>
          </div>
        </div>
        <span
          data-testid="deletion-guard-badge"
          className="flex items-center gap-2 rounded-full border border-emerald-800 bg-emerald-950 px-3 py-1 text-xs font-semibold text-emerald-300"
        >
          <ShieldCheck aria-hidden="true" className="h-4 w-4" />
          System Guard Active
        </span>
      </section>

      <TargetsPanel />

      {preview !== null && (
        <>
          <PreflightReport preview={preview} />
          <AuthorizationGate preview={preview} />
        </>
      )}

      {result !== null && <DeletionResultPanel result={result} remains={remains} />}
    </div>
  );
}
