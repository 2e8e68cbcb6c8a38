// One deletion certificate: what was destroyed, how and by whom, its digests and disclosures,
// and its two buttons. "Verify Signature" sends the certificate back exactly as it was received;
// a certificate whose evidence hash does not match is said so, never left looking unchecked.

import { BadgeCheck, Check, Copy, FileLock2, ShieldX } from "lucide-react";

import { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";
import { formatBytes } from "../../lib/format";
import type { DeletionCertificate } from "../../lib/types";
import { useStoreField } from "../../lib/viewStore";
import { copyCertificate, verifyCertificate } from "./deletionActions";
import { deletionStore } from "./deletionStore";
import { certificateJson } from "./deletionText";

interface CertificateCardProps {
  certificate: DeletionCertificate;
}

export default function CertificateCard({ certificate }: CertificateCardProps) {
  const [verifications] = useStoreField(deletionStore, "verifications");
  const [verifying] = useStoreField(deletionStore, "verifying");
  const [copiedId] = useStoreField(deletionStore, "copiedId");

  const id = certificate.certificate_id;
  const verdict = verifications[id];
  const copied = copiedId === id;
  const facts = [
    { key: "algorithm", label: "Algorithm", value: certificate.algorithm_applied },
    { key: "passes", label: "Passes Completed", value: `${String(certificate.passes_completed)} Passes` },
    { key: "status", label: "Status", value: certificate.verification_status },
    { key: "operator", label: "Operator", value: certificate.operator },
  ];
  return (
    <article
      role="listitem"
      data-testid="deletion-certificate"
      data-certificate-id={id}
      data-verified={verdict === undefined ? "unknown" : String(verdict)}
      className="@container flex min-w-0 flex-col gap-3 rounded-2xl border border-slate-800 bg-porcelain p-4"
    >
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0 flex-1">
          <p className="flex items-start gap-2 font-mono text-sm font-semibold break-all text-slate-100">
            <FileLock2 aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0 text-rose-400" />
            <span data-testid="deletion-certificate-path">{certificate.target_path}</span>
            <span data-testid="deletion-certificate-size" className="shrink-0 font-normal text-slate-400">
              {formatBytes(certificate.file_size_bytes)}
            </span>
          </p>
          <p data-testid="deletion-certificate-id" className="mt-1 font-mono text-xs break-all text-slate-400">
            {`Cert ID: ${id} • ${certificate.timestamp}`}
          </p>
        </div>
        <div className="flex shrink-0 flex-wrap gap-2">
          <button
            type="button"
            data-testid="deletion-certificate-verify"
            disabled={verifying.includes(id)}
            onClick={() => void verifyCertificate(certificate)}
            className={`flex items-center gap-1.5 rounded-lg border px-3 py-1.5 text-xs font-semibold disabled:opacity-60 ${
              verdict === true
                ? "border-emerald-800 bg-emerald-950 text-emerald-300"
                : "border-slate-700 bg-porcelain text-slate-200"
            }`}
          >
            <BadgeCheck aria-hidden="true" className="h-3.5 w-3.5" />
            {verdict === true ? "Signature Valid" : "Verify Signature"}
          </button>
          <button
            type="button"
            data-testid="deletion-certificate-copy"
            data-copied={copied ? "true" : "false"}
            onClick={() => void copyCertificate(certificate, certificateJson(certificate))}
            className="flex items-center gap-1.5 rounded-lg border border-slate-700 bg-porcelain px-3 py-1.5 text-xs font-semibold text-slate-200"
          >
            {copied ? (
              <Check aria-hidden="true" className="h-3.5 w-3.5 text-emerald-400" />
            ) : (
              <Copy aria-hidden="true" className="h-3.5 w-3.5" />
            )}
            {copied ? "Copied" : "Copy JSON"}
          </button>
        </div>
      </div>
      {verdict === false && (
        <p
          role="alert"
          data-testid="deletion-certificate-mismatch"
          className="flex items-center gap-2 rounded-xl border border-rose-800 bg-rose-950 px-3 py-2 text-xs font-semibold text-rose-300"
        >
          <ShieldX aria-hidden="true" className="h-4 w-4 shrink-0" />
          The evidence hash does not match this certificate&apos;s fields: it has been altered.
        </p>
      )}

      <dl className="grid grid-cols-1 gap-x-4 gap-y-2 @xs:grid-cols-2 @3xl:grid-cols-4">
        {facts.map((fact) => (
          <div key={fact.key} className="flex min-w-0 flex-col">
            <dt className={FIELD_LABEL_CLASS}>{fact.label}</dt>
            <dd data-testid={`deletion-certificate-${fact.key}`} className="text-sm break-words text-slate-100">
              {fact.value}
            </dd>
          </div>
        ))}
      </dl>
      <div className="flex flex-col gap-1 font-mono text-xs break-all text-slate-300">
        <p>
          Pre-Shred SHA-256: <span data-testid="deletion-certificate-sha256">{certificate.original_sha256}</span>
        </p>
        <p>
          Evidence BLAKE3 Signature:{" "}
          <span data-testid="deletion-certificate-evidence">{certificate.evidence_hash}</span>
        </p>
      </div>
      {certificate.limitations_disclosed.length > 0 && (
        <ul className="flex flex-col gap-1 text-xs text-slate-400">
          {certificate.limitations_disclosed.map((limitation, index) => (
            <li key={`${String(index)}\u0000${limitation}`} data-testid="deletion-certificate-limitation">
              {`• ${limitation}`}
            </li>
          ))}
        </ul>
      )}
    </article>
  );
}
