// One line about where the program keeps its data: the database path and whether it is
// persistent, the error text when the status could not be read, or the web preview notice
// outside the desktop shell.
import { Database, TriangleAlert } from "lucide-react";
import { useEffect, useState } from "react";

import type { StorageStatus } from "../lib/types";

type State =
  | { kind: "loading" }
  | { kind: "preview" }
  | { kind: "ready"; status: StorageStatus }
  | { kind: "failed"; message: string };

export default function StatusLine() {
  const [state, setState] = useState<State>({ kind: "loading" });

  useEffect(() => {
    let live = true;
    void (async () => {
      const core = await import("../platform/core");
      if (!core.isDesktopShell()) {
        if (live) setState({ kind: "preview" });
        return;
      }
      try {
        const status = await core.invoke<StorageStatus>("get_storage_status");
        if (live) setState({ kind: "ready", status });
      } catch (error) {
        console.error("get_storage_status failed:", error);
        if (live) setState({ kind: "failed", message: String(error) });
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  switch (state.kind) {
    case "loading":
      return <p className="text-xl text-slate-400">Reading storage status…</p>;
    case "preview":
      return <p className="text-xl text-slate-300">Web preview mode</p>;
    case "failed":
      return (
        <p className="flex items-center gap-2 text-xl text-rose-300">
          <TriangleAlert aria-hidden="true" className="h-6 w-6" />
          {state.message}
        </p>
      );
    case "ready": {
      const { db_path, persistent, warning } = state.status;
      return (
        <div className="flex flex-col items-center gap-2 text-xl">
          <p className="flex items-center gap-2 text-slate-200">
            <Database aria-hidden="true" className="h-6 w-6 text-sky-400" />
            Database: <span className="font-mono">{db_path}</span>
          </p>
          {persistent ? (
            <p className="text-emerald-300">Persistent storage</p>
          ) : (
            <p className="text-amber-300">Not persistent{warning === null ? "" : `: ${warning}`}</p>
          )}
        </div>
      );
    }
  }
}
