// What the last inspection read from a vault's header, or the hint to inspect one.

import { ShieldCheck } from "lucide-react";

import { formatFileSize } from "../../lib/format";
import type { VaultInspection } from "../../lib/types";
import { argonMemory } from "./vaultText";

interface ContainerParametersPanelProps {
  inspection: VaultInspection | null;
}

export default function ContainerParametersPanel({ inspection }: ContainerParametersPanelProps) {
  const facts =
    inspection === null
      ? []
      : [
          { id: "version", label: "Container Version", value: `v${String(inspection.version)}` },
          { id: "cipher", label: "Cipher Algorithm", value: inspection.cipher },
          { id: "memory", label: "Argon2 Memory", value: argonMemory(inspection.argon2_memory_kib) },
          { id: "salt", label: "Salt Hex", value: inspection.salt_hex },
          { id: "size", label: "Container Size", value: formatFileSize(inspection.total_vault_bytes) },
          { id: "lock", label: "Lock Status", value: inspection.is_unlocked ? "Unlocked & Verified" : "Locked" },
        ];
  return (
    <aside
      data-testid="vaults-parameters"
      className="flex flex-col gap-4 self-start rounded-2xl border border-slate-800 bg-slate-900/60 p-5"
    >
      <h4 className="flex items-center gap-2 text-sm font-bold text-white">
        <ShieldCheck aria-hidden="true" className="h-4 w-4 text-sky-400" />
        Container Parameters
      </h4>
      {inspection === null ? (
        <p data-testid="vaults-parameters-hint" className="text-sm text-slate-400">
          Specify a `.qrvv` vault container file and click &quot;Inspect Header&quot;.
        </p>
      ) : (
        <dl className="flex flex-col gap-2">
          {facts.map((fact) => (
            <div key={fact.id} className="flex flex-col gap-0.5 border-b border-slate-800 pb-2 last:border-b-0">
              <dt className="text-[11px] font-semibold tracking-wider text-slate-500 uppercase">{fact.label}</dt>
              <dd data-testid={`vaults-parameters-${fact.id}`} className="font-mono text-sm break-all text-white">
                {fact.value}
              </dd>
            </div>
          ))}
        </dl>
      )}
    </aside>
  );
}
