// The whole capability registry with a search field and a module filter.

import { Search } from "lucide-react";
import { useState } from "react";

import type { Capability } from "../../lib/types";
import CapabilityCard from "./CapabilityCard";
import { ALL_MODULES, distinctModules, matchesModule, matchesSearch } from "./capabilityFilter";

interface CapabilityRegistryPanelProps {
  capabilities: readonly Capability[];
}

export default function CapabilityRegistryPanel({ capabilities }: CapabilityRegistryPanelProps) {
  const [search, setSearch] = useState("");
  const [module, setModule] = useState(ALL_MODULES);

  const modules = distinctModules(capabilities);
  const shown = capabilities.filter(
    (capability) => matchesSearch(capability, search) && matchesModule(capability, module),
  );

  return (
    <section
      data-testid="capability-registry"
      className="rounded-xl border border-slate-800 bg-slate-900/60 p-5"
    >
      <div className="flex flex-col gap-4 lg:flex-row lg:items-end lg:justify-between">
        <div>
          <h3 className="text-base font-bold text-white">System Capability Registry &amp; Verified Adapters</h3>
          <p className="mt-1 text-xs text-slate-400">
            Live status of the native parsers and host command-line adapters; operations that are not
            supported are marked unavailable.
          </p>
        </div>
        <div className="flex shrink-0 flex-col gap-2 sm:flex-row">
          <label className="relative block">
            <Search
              aria-hidden="true"
              className="pointer-events-none absolute top-1/2 left-3 h-4 w-4 -translate-y-1/2 text-slate-500"
            />
            <input
              type="search"
              data-testid="capability-search"
              aria-label="Search capabilities"
              placeholder="Search capabilities..."
              value={search}
              onChange={(event) => {
                setSearch(event.target.value);
              }}
              className="w-full rounded-xl border border-slate-700 bg-porcelain py-2 pr-3 pl-9 text-sm text-slate-100 sm:w-60"
            />
          </label>
          <select
            data-testid="capability-module-filter"
            aria-label="Filter by module"
            value={module}
            onChange={(event) => {
              setModule(event.target.value);
            }}
            className="rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm text-slate-100"
          >
            <option value={ALL_MODULES}>All Modules</option>
            {modules.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        </div>
      </div>
      <div className="mt-5 grid gap-4 md:grid-cols-2 lg:grid-cols-3">
        {shown.map((capability) => (
          <CapabilityCard key={capability.capability_id} capability={capability} />
        ))}
      </div>
    </section>
  );
}
