// What System & Settings keeps while the program runs (lib/viewStore): for each of its three
// actions a busy flag and the last result line.

import { createViewStore } from "../../lib/viewStore";

export interface SettingsResult {
  ok: boolean;
  text: string;
}

export interface SettingsState {
  vacuumBusy: boolean;
  vacuumResult: SettingsResult | null;
  exportBusy: boolean;
  exportResult: SettingsResult | null;
  rescanBusy: boolean;
  rescanResult: SettingsResult | null;
}

export const settingsStore = createViewStore<SettingsState>({
  vacuumBusy: false,
  vacuumResult: null,
  exportBusy: false,
  exportResult: null,
  rescanBusy: false,
  rescanResult: null,
});
