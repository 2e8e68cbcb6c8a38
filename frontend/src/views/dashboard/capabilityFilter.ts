// The registry panel's search and module filter.

import type { Capability } from "../../lib/types";

export const ALL_MODULES = "all";

/** Case-blind search over operation, engine, input format and id; an empty search matches all. */
export function matchesSearch(capability: Capability, search: string): boolean {
  if (search === "") return true;
  const needle = search.toLowerCase();
  return [capability.operation, capability.engine, capability.input_format, capability.capability_id].some(
    (field) => typeof field === "string" && field.toLowerCase().includes(needle),
  );
}

export function matchesModule(capability: Capability, module: string): boolean {
  return module === ALL_MODULES || capability.module === module;
}

/** The distinct module texts in the order in which they first occur. */
export function distinctModules(capabilities: readonly Capability[]): string[] {
  return [...new Set(capabilities.map((capability) => capability.module))];
}

/** The availability's status text, or "" when the record carries none. */
export function availabilityStatus(capability: Capability): string {
  const availability: unknown = capability.availability;
  if (typeof availability !== "object" || availability === null) return "";
  const status = (availability as { status?: unknown }).status;
  return typeof status === "string" ? status : "";
}

/** The hint of a capability that needs an adapter, or null. */
export function adapterHint(capability: Capability): string | null {
  const availability = capability.availability;
  if (availabilityStatus(capability) !== "requires_adapter" || availability.status !== "requires_adapter") return null;
  const hint: unknown = availability.details.hint;
  return typeof hint === "string" ? hint : null;
}
