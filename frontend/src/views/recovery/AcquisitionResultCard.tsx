// The answer of a finished acquisition: its time, both digests with copy buttons, and the bytes
// copied into the image.

import { formatBytes } from "../../lib/format";
import type { DiskAcquisitionResult } from "../../lib/types";
import { useStoreField } from "../../lib/viewStore";
import DigestRow from "../inspector/DigestRow";
import { copyDigest } from "./recoveryActions";
import { type CopiedKey, recoveryStore } from "./recoveryStore";
import SuccessCard from "./SuccessCard";

/** The two digests of an image, each with its copy button. */
const DIGESTS: readonly { key: CopiedKey; field: "blake3_hash" | "sha256_hash"; label: string; copyHint: string }[] = [
  { key: "blake3", field: "blake3_hash", label: "BLAKE3 Cryptographic Hash", copyHint: "Copy BLAKE3 hash" },
  { key: "sha256", field: "sha256_hash", label: "SHA-256 Forensic Hash", copyHint: "Copy SHA-256 hash" },
];

interface AcquisitionResultCardProps {
  result: DiskAcquisitionResult;
}

export default function AcquisitionResultCard({ result }: AcquisitionResultCardProps) {
  const [copied] = useStoreField(recoveryStore, "copied");
  return (
    <SuccessCard prefix="recovery-acquisition" title="Forensic Image Acquired Successfully" result={result}>
      {DIGESTS.map(({ key, field, label, copyHint }) => {
        const digest = result[field];
        return (
          <DigestRow
            key={key}
            testId={`recovery-acquisition-${key}`}
            label={label}
            digest={digest}
            copyHint={copyHint}
            copied={copied === key}
            onCopy={() => void copyDigest(key, digest)}
          />
        );
      })}
      <p className="flex flex-wrap items-baseline gap-2 text-sm text-emerald-200">
        Total Acquired Bytes:
        <span data-testid="recovery-acquisition-bytes" className="font-mono font-semibold text-emerald-100">
          {`${result.bytes_acquired.toLocaleString()} (${formatBytes(result.bytes_acquired)})`}
        </span>
      </p>
    </SuccessCard>
  );
}
