// The maintenance page: compact the database, export the audit ledger, re-run the discovery of
// outside programs (the new registry goes to the shell, so the Dashboard shows it too), and the
// fixed security posture. There is nothing to configure here: configuration comes only from
// environment variables and command arguments. The busy flags and result lines stay while the
// program runs (settingsStore).

import { Server, ShieldCheck, SlidersVertical } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import Panel from "../../components/Panel";
import { export_audit_log, rescan_capabilities, select_save_file, vacuum_database } from "../../lib/commands";
import { displayText } from "../../lib/format";
import { failureText } from "../../lib/ipc";
import { mayReplaceFile } from "../../lib/replaceGuard";
import type { Capability } from "../../lib/types";
import { useStoreValue } from "../../lib/viewStore";
import { availabilityStatus } from "../dashboard/capabilityFilter";
import ViewHeader from "../../components/ViewHeader";
import PostureTile from "./PostureTile";
import ResultLine from "./ResultLine";
import { MAINTENANCE, POSTURE, RESCAN_BUTTON } from "./settingsText";
import { type SettingsAction, patchAction, settingsStore } from "./settingsStore";

interface SettingsViewProps {
  capabilities: readonly Capability[];
  onCapabilitiesChange: (capabilities: Capability[]) => void;
}

/** Runs one action with its busy flag set; its result line shows the answer or, after `failure`, the error. */
async function perform(action: SettingsAction, failure: string, call: () => Promise<string>): Promise<void> {
  patchAction(action, { busy: true, result: null });
  try {
    patchAction(action, { result: { ok: true, text: await call() } });
  } catch (error) {
    patchAction(action, { result: { ok: false, text: `${failure}${failureText(error)}` } });
  } finally {
    patchAction(action, { busy: false });
  }
}

export default function SettingsView({ capabilities, onCapabilitiesChange }: SettingsViewProps) {
  const actions = useStoreValue(settingsStore, (state) => state);

  const total = capabilities.length;
  const availableCount = capabilities.filter((capability) => availabilityStatus(capability) === "available").length;
  const optionalCount = capabilities.filter(
    (capability) => availabilityStatus(capability) === "requires_adapter",
  ).length;

  const vacuum = () => perform("vacuum", "Error: ", async () => displayText(await vacuum_database()));

  const exportLedger = async () => {
    let path: string | null;
    try {
      path = await select_save_file({
        title: "Export Audit Ledger JSON",
        defaultName: `qrv_audit_ledger_${new Date().toISOString().slice(0, 10)}.json`,
        filters: [{ name: "JSON Document", extensions: ["json"] }],
      });
    } catch (error) {
      patchAction("export", { result: { ok: false, text: `Export failed: ${failureText(error)}` } });
      return;
    }
    if (path === null || !(await mayReplaceFile(path))) return;
    const chosen = path;
    await perform("export", "Export failed: ", async () => {
      const count = await export_audit_log(chosen);
      return `Successfully exported ${String(count)} audit events to ${chosen}`;
    });
  };

  const rescan = () =>
    perform("rescan", "Rescan failed: ", async () => {
      const list = await rescan_capabilities();
      const records = Array.isArray(list) ? list : [];
      // The shell keeps the new registry even when this view has been left meanwhile.
      onCapabilitiesChange(records);
      return `Scanned ${String(records.length)} platform capabilities across system PATH.`;
    });

  const runs: Record<SettingsAction, () => Promise<void>> = { vacuum, export: exportLedger, rescan };

  return (
    <div data-testid="view-settings" className="mx-auto flex max-w-5xl flex-col gap-6 pb-12">
      <ViewHeader
        grow
        tone="sky"
        icon={SlidersVertical}
        title="System Settings & Platform Diagnostics"
        description="Manage local SQLite database storage, execute tamper-evident audit ledger exports, re-scan host CLI adapters, and monitor offline zero-egress security policies."
      />

      <div className="grid gap-6 md:grid-cols-2">
        {MAINTENANCE.map(({ action, fact, text, button, ...card }) => (
          <Panel key={action} {...card}>
            <p className="text-sm text-slate-300">
              {fact.label}{" "}
              <span className={`font-mono font-semibold ${fact.className}`}>{fact.value}</span>
            </p>
            <p className="flex-1 text-xs text-slate-400">{text}</p>
            <ActionButton
              {...button}
              running={actions[action].busy}
              disabled={actions[action].busy}
              onClick={() => void runs[action]()}
            />
            {actions[action].result !== null && (
              <ResultLine testId={`settings-${action}-result`} {...actions[action].result} />
            )}
          </Panel>
        ))}
      </div>

      <Panel
        title="Host Adapter Discovery Status"
        icon={Server}
        iconClass="text-indigo-400"
        badge={
          <ActionButton
            {...RESCAN_BUTTON}
            running={actions.rescan.busy}
            disabled={actions.rescan.busy}
            onClick={() => void rescan()}
          />
        }
      >
        <p data-testid="settings-capability-counts" className="text-sm text-slate-300">
          Total registered capabilities:{" "}
          <strong data-testid="settings-capability-total" className="text-white">
            {total}
          </strong>{" "}
          (
          <span data-testid="settings-capability-available" className="text-emerald-400">
            {`${String(availableCount)} Available`}
          </span>
          {optionalCount > 0 && (
            <>
              {", "}
              <span data-testid="settings-capability-optional" className="text-sky-400">
                {`${String(optionalCount)} Optional Adapters`}
              </span>
            </>
          )}
          )
        </p>
        {actions.rescan.result !== null && (
          <ResultLine testId="settings-rescan-result" boxed {...actions.rescan.result} />
        )}
      </Panel>

      <Panel title="Security & Air-Gap Posture" icon={ShieldCheck} iconClass="text-emerald-400">
        <div className="grid gap-4 md:grid-cols-3">
          {POSTURE.map((tile) => (
            <PostureTile key={tile.title} title={tile.title} line={tile.line} />
          ))}
        </div>
      </Panel>
    </div>
  );
}
