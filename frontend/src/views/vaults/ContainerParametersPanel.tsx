// What the last inspection read from a vault's header, or the hint to inspect one.

import { ShieldCheck } from "lucide-react";

import ResultCard from "../../components/ResultCard";
import { formatFileSize } from "../../lib/format";
import type { VaultInspection } from "../../lib/types";
import VaultFacts from "./VaultFacts";
import { argonMemory } from "./vaultText";

interface ContainerParametersPanelProps {
  inspection: VaultInspection | null;
}

export default function ContainerParametersPanel({ inspection }: ContainerParametersPanelProps) {
  return (
    <aside className="self-start">
      <ResultCard testId="vaults-parameters" title="Container Parameters" icon={ShieldCheck} tone="info">
        {inspection === null ? (
          <p data-testid="vaults-parameters-hint" className="text-sm text-slate-400">
            Specify a `.qrvv` vault container file and click &quot;Inspect Header&quot;.
          </p>
        ) : (
          <VaultFacts
            testId="vaults-parameters"
            look="list"
            facts={[
              { id: "version", label: "Container Version", value: `v${String(inspection.version)}` },
              { id: "cipher", label: "Cipher Algorithm", value: inspection.cipher },
              { id: "memory", label: "Argon2 Memory", value: argonMemory(inspection.argon2_memory_kib) },
              { id: "salt", label: "Salt Hex", value: inspection.salt_hex },
              { id: "size", label: "Container Size", value: formatFileSize(inspection.total_vault_bytes) },
              { id: "lock", label: "Lock Status", value: inspection.is_unlocked ? "Unlocked & Verified" : "Locked" },
            ]}
          />
        )}
      </ResultCard>
    </aside>
  );
}
