// The answer of a finished acquisition: its time, both digests with copy buttons, and the bytes
// copied into the image.

import { formatBytes } from "../../lib/format";
import type { DiskAcquisitionResult } from "../../lib/types";
import { useStoreField } from "../../lib/viewStore";
import DigestRow from "../inspector/DigestRow";
import { copyDigest } from "./recoveryActions";
import { recoveryStore } from "./recoveryStore";
import SuccessCard from "./SuccessCard";

interface AcquisitionResultCardProps {
  result: DiskAcquisitionResult;
}

export default function AcquisitionResultCard({ result }: AcquisitionResultCardProps) {
  const [copied] = useStoreField(recoveryStore, "copied");
  return (
    <SuccessCard
      prefix="recovery-acquisition"
      title="Forensic Image Acquired Successfully"
      durationMs={result.duration_ms}
      message={result.message}
    >
      <DigestRow
        testId="recovery-acquisition-blake3"
        label="BLAKE3 Cryptographic Hash"
        digest={result.blake3_hash}
        copyHint="Copy BLAKE3 hash"
        copied={copied === "blake3"}
        onCopy={() => void copyDigest("blake3", result.blake3_hash)}
      />
      <DigestRow
        testId="recovery-acquisition-sha256"
        label="SHA-256 Forensic Hash"
        digest={result.sha256_hash}
        copyHint="Copy SHA-256 hash"
        copied={copied === "sha256"}
        onCopy={() => void copyDigest("sha256", result.sha256_hash)}
      />
      <p className="flex flex-wrap items-baseline gap-2 text-sm text-emerald-200">
        Total Acquired Bytes:
        <span data-testid="recovery-acquisition-bytes" className="font-mono font-semibold text-emerald-100">
          {`${result.bytes_acquired.toLocaleString()} (${formatBytes(result.bytes_acquired)})`}
        </span>
      </p>
    </SuccessCard>
  );
}
