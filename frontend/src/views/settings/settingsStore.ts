// What System & Settings keeps while the program runs (lib/viewStore): for each of its three
// actions a busy flag and the last result line.

import { createViewStore } from "../../lib/viewStore";

export interface SettingsResult {
  ok: boolean;
  text: string;
}

export interface ActionState {
  busy: boolean;
  result: SettingsResult | null;
}

export type SettingsAction = "vacuum" | "export" | "rescan";

export type SettingsState = Record<SettingsAction, ActionState>;

const IDLE: ActionState = { busy: false, result: null };

export const settingsStore = createViewStore<SettingsState>({ vacuum: IDLE, export: IDLE, rescan: IDLE });

/** Replaces the named fields of one action's state. */
export function patchAction(action: SettingsAction, patch: Partial<ActionState>): void {
  settingsStore.update((current) => ({ [action]: { ...current[action], ...patch } }));
}
