// The three digests of the hash report, with how long the pass took and how fast it read.

import { Gauge, Hash } from "lucide-react";

import Panel from "../../components/Panel";
import type { HashReport } from "../../lib/types";
import DigestRow from "./DigestRow";

export type DigestName = "blake3" | "sha256" | "sha512";

interface ChecksumPanelProps {
  report: HashReport;
  copied: DigestName | null;
  onCopy: (name: DigestName, digest: string) => void;
}

const ROWS: readonly { name: DigestName; label: string; hint: string }[] = [
  { name: "blake3", label: "BLAKE3 (Default)", hint: "Copy BLAKE3" },
  { name: "sha256", label: "SHA-256 (NIST Standard)", hint: "Copy SHA-256" },
  { name: "sha512", label: "SHA-512", hint: "Copy SHA-512" },
];

function finite(value: number): number {
  return Number.isFinite(value) ? value : 0;
}

export default function ChecksumPanel({ report, copied, onCopy }: ChecksumPanelProps) {
  return (
    <Panel
      testId="inspector-checksums"
      title="Cryptographic Checksums"
      icon={Hash}
      badge={
        <p className="flex items-center gap-2 font-mono text-xs text-slate-400">
          <Gauge aria-hidden="true" className="h-3.5 w-3.5 text-emerald-400" />
          <span data-testid="inspector-duration">{`${String(finite(report.duration_ms))} ms`}</span>
          <span aria-hidden="true">·</span>
          <span data-testid="inspector-throughput">{`${finite(report.throughput_mbps).toFixed(1)} MB/s`}</span>
        </p>
      }
    >
      <div className="flex flex-col gap-3">
        {ROWS.map((row) => (
          <DigestRow
            key={row.name}
            testId={`inspector-digest-${row.name}`}
            label={row.label}
            digest={report[row.name]}
            copyHint={row.hint}
            copied={copied === row.name}
            onCopy={() => {
              onCopy(row.name, report[row.name]);
            }}
          />
        ))}
      </div>
    </Panel>
  );
}
