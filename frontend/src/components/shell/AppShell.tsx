// The frame of the page: loads what several views share (capability registry, storage status,
// job list), polls the job list, and lays out the sidebar, header, storage warning, active view,
// job drawer, error toasts and the replace prompt. The toasts take the bottom of the view's column,
// below the main area rather than over it, so they never hide a view's buttons. Nothing of its state
// is stored anywhere. The main area scrolls for every view, so it goes back to the top whenever
// another view opens.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

import { cancel_job, get_capabilities, get_storage_status, list_jobs } from "../../lib/commands";
import { preloadShellModules } from "../../lib/ipc";
import type { Capability, Job, StorageStatus } from "../../lib/types";
import type { ViewId } from "../../lib/views";
import ActiveView from "./ActiveView";
import BackdropArt from "./BackdropArt";
import Header from "./Header";
import IpcErrorToaster from "./IpcErrorToaster";
import JobDrawer from "./JobDrawer";
import ReplacePrompt from "./ReplacePrompt";
import Sidebar from "./Sidebar";
import StorageWarning from "./StorageWarning";

const JOB_POLL_INTERVAL_MS = 3_000;
const JOB_POLL_LIMIT = 50;
const ACTIVE_STATUSES: ReadonlySet<string> = new Set(["running", "verifying", "queued"]);

function asList<T>(answer: unknown): T[] {
  return Array.isArray(answer) ? (answer as T[]) : [];
}

export default function AppShell() {
  const [activeView, setActiveView] = useState<ViewId>("dashboard");
  const [capabilities, setCapabilities] = useState<Capability[]>([]);
  const [jobs, setJobs] = useState<Job[]>([]);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [storageStatus, setStorageStatus] = useState<StorageStatus | null>(null);
  const mainRef = useRef<HTMLElement>(null);

  // Before the paint, so the new view is never drawn at the old one's scroll offset.
  useLayoutEffect(() => {
    const main = mainRef.current;
    if (main === null) return;
    main.scrollTop = 0;
    main.scrollLeft = 0;
  }, [activeView]);

  useEffect(() => {
    let live = true;
    preloadShellModules();

    get_capabilities()
      .then((list) => {
        if (live) setCapabilities(asList<Capability>(list));
      })
      .catch((error: unknown) => {
        console.error("get_capabilities failed:", error);
      });

    get_storage_status()
      .then((status) => {
        if (live && typeof status === "object" && status !== null) setStorageStatus(status);
      })
      .catch((error: unknown) => {
        console.error("get_storage_status failed:", error);
      });

    // Each poll starts on time even while an earlier one is unanswered; whichever answer
    // arrives last wins.
    const poll = () => {
      list_jobs(JOB_POLL_LIMIT)
        .then((list) => {
          if (live) setJobs(asList<Job>(list));
        })
        .catch((error: unknown) => {
          console.error("list_jobs failed:", error);
        });
    };
    poll();
    const timer = window.setInterval(poll, JOB_POLL_INTERVAL_MS);

    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, []);

  const cancelJob = useCallback((id: string) => {
    void (async () => {
      try {
        await cancel_job(id);
        setJobs(asList<Job>(await list_jobs(JOB_POLL_LIMIT)));
      } catch (error) {
        console.error("Failed to cancel job:", error);
      }
    })();
  }, []);

  const navigate = useCallback((view: ViewId) => {
    setActiveView(view);
  }, []);

  const activeJobCount = jobs.filter((job) => ACTIVE_STATUSES.has(job.status)).length;

  return (
    <div className="qrv-backdrop relative flex h-screen w-screen overflow-hidden">
      <BackdropArt />
      <Sidebar activeView={activeView} onNavigate={navigate} />
      <div className="relative z-10 flex min-w-0 flex-1 flex-col">
        <Header
          activeView={activeView}
          activeJobCount={activeJobCount}
          onToggleDrawer={() => {
            setDrawerOpen((open) => !open);
          }}
        />
        {storageStatus !== null && !storageStatus.persistent && <StorageWarning warning={storageStatus.warning} />}
        <main ref={mainRef} data-testid="main-area" className="qrv-main min-h-0 flex-1 overflow-y-auto px-6 pt-5 pb-8">
          <ActiveView
            view={activeView}
            capabilities={capabilities}
            storageStatus={storageStatus}
            onNavigate={navigate}
            onCapabilitiesChange={setCapabilities}
          />
        </main>
      </div>
      {drawerOpen && (
        <JobDrawer
          jobs={jobs}
          onCancel={cancelJob}
          onClose={() => {
            setDrawerOpen(false);
          }}
        />
      )}
      {/* Above everything, the job drawer included. */}
      <IpcErrorToaster />
      <ReplacePrompt />
    </div>
  );
}
