// The Media & Audio page: image optimisation, video transcoding and audio extraction under one
// header, in three tabs. The header's badge tells whether FFmpeg was found; opening the page and
// the refresh button ask again. Fields and answers live in mediaStore.

import { Clapperboard, RefreshCw } from "lucide-react";
import { useEffect } from "react";

import ViewHeader from "../../components/ViewHeader";
import { useStoreField } from "../../lib/viewStore";
import AudioTab from "./AudioTab";
import ImageTab from "./ImageTab";
import { chooseTab, loadAdapters } from "./mediaActions";
import { type MediaTab, mediaStore } from "./mediaStore";
import { adapterBadgeText } from "./mediaText";
import VideoTab from "./VideoTab";

const TABS: readonly { id: MediaTab; label: string; badge: string }[] = [
  { id: "image", label: "Native Image Optimizer", badge: "Built-in Native Engine" },
  { id: "video", label: "Video Converter & Compressor", badge: "Embedded Engine" },
  { id: "audio", label: "Audio Extractor & Transcoder", badge: "Embedded Engine" },
];

export default function MediaView() {
  const [tab] = useStoreField(mediaStore, "tab");
  const [adapters] = useStoreField(mediaStore, "adapters");
  const [refreshing] = useStoreField(mediaStore, "refreshingAdapters");

  useEffect(() => {
    void loadAdapters();
  }, []);

  const ready = adapters?.ffmpeg_available === true;
  return (
    <div data-testid="view-media" className="mx-auto flex max-w-6xl flex-col gap-6 pb-12">
      <ViewHeader
        icon={Clapperboard}
        tone="blue"
        title="Media & Transcoding Suite"
        description="High-fidelity image optimization, audio extraction, and video transcoding with local offline engines."
        aside={
          <div className="flex items-center gap-2">
            <span
              data-testid="media-adapter-badge"
              data-ffmpeg={ready ? "true" : "false"}
              className={`rounded-full border px-3 py-1 text-xs font-semibold ${
                ready ? "border-emerald-800 bg-emerald-950 text-emerald-300" : "border-blue-800 bg-blue-950 text-blue-300"
              }`}
            >
              {adapterBadgeText(ready, adapters?.ffmpeg_path ?? null)}
            </span>
            <button
              type="button"
              data-testid="media-adapter-refresh"
              title="Refresh adapter status"
              aria-label="Refresh adapter status"
              disabled={refreshing}
              onClick={() => void loadAdapters()}
              className="rounded-full border border-slate-700 bg-porcelain p-2 text-slate-300 hover:text-slate-100 disabled:opacity-60"
            >
              <RefreshCw aria-hidden="true" className={`h-4 w-4 ${refreshing ? "animate-spin" : ""}`} />
            </button>
          </div>
        }
      >
        <div role="tablist" className="flex flex-wrap gap-2">
          {TABS.map((choice) => (
            <button
              key={choice.id}
              type="button"
              role="tab"
              data-testid={`media-tab-${choice.id}`}
              aria-selected={tab === choice.id}
              onClick={() => {
                chooseTab(choice.id);
              }}
              className={`flex items-center gap-2 rounded-xl px-4 py-2 text-sm font-semibold ${
                tab === choice.id
                  ? "bg-sky-600 text-sky-50"
                  : "border border-slate-700 bg-porcelain text-slate-300 hover:text-slate-100"
              }`}
            >
              {choice.label}
              <span
                data-testid={`media-tab-${choice.id}-badge`}
                className={`rounded-full px-2 py-0.5 text-[10px] font-semibold ${
                  tab === choice.id ? "bg-sky-800 text-sky-50" : "bg-slate-800 text-slate-300"
                }`}
              >
                {choice.badge}
              </span>
            </button>
          ))}
        </div>
      </ViewHeader>

      {/* The tabs lay out by the width they get, not the window's: beside the sidebar a 1024 px
          window leaves too little for the form and its cards side by side. */}
      <div className="@container min-w-0">
        {tab === "image" && <ImageTab />}
        {tab === "video" && <VideoTab />}
        {tab === "audio" && <AudioTab />}
      </div>
    </div>
  );
}
