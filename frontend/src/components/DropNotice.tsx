// Shows the first path of the last drop on the window (desktop shell only).
import { useEffect, useState } from "react";

export default function DropNotice() {
  const [dropped, setDropped] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    void (async () => {
      const core = await import("../platform/core");
      if (!core.isDesktopShell()) return;
      const { onDragDropEvent } = await import("../platform/webview");
      try {
        const stop = await onDragDropEvent((event) => {
          if (event.type === "drop" && event.paths[0] !== undefined) setDropped(event.paths[0]);
        });
        if (live) unlisten = stop;
        else stop();
      } catch (error) {
        console.warn("Drag-drop listener unavailable:", error);
      }
    })();
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  if (dropped === null) return null;
  return (
    <p className="text-xl text-slate-200">
      Dropped: <span className="font-mono">{dropped}</span>
    </p>
  );
}
