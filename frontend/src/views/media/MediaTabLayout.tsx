// The frame of a media tab: its form in a card (the source, the tab's own settings, the
// destination, the action and its error) and its cards beside it, side by side only where the
// tab itself is wide enough. Each tab brings its settings and its cards; the rest follows
// from the kind.

import { AudioLines, Film, ImageIcon, MonitorPlay, Music, Sparkles } from "lucide-react";
import type { ReactNode } from "react";

import ActionButton from "../../components/ActionButton";
import ErrorPanel from "../../components/ErrorPanel";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import { useStoreField } from "../../lib/viewStore";
import {
  changeDestination,
  extractAudio,
  inspectImage,
  inspectVideo,
  optimizeImage,
  transcodeVideo,
} from "./mediaActions";
import { mediaStore } from "./mediaStore";
import { ACTIONS, DESTINATION_FIELDS, DESTINATION_LABEL, FORM_TITLES, type MediaKind, saveName } from "./mediaText";
import SourceField from "./SourceField";

const FORM_ICONS = { image: ImageIcon, video: Film, audio: Music };
const ACTION_ICONS = { image: Sparkles, video: MonitorPlay, audio: AudioLines };
const RUNS = { image: optimizeImage, video: transcodeVideo, audio: extractAudio };
const INSPECTIONS = { image: inspectImage, video: inspectVideo, audio: undefined };

// Audio is mostly taken out of videos: both kinds are offered, videos first.
const SOURCE_FILTERS = {
  image: [...fileFilterPresets.image],
  video: [...fileFilterPresets.video],
  audio: [...fileFilterPresets.video.slice(0, 1), ...fileFilterPresets.audio],
};
const DESTINATION_FILTERS = {
  image: [...fileFilterPresets.image],
  video: [...fileFilterPresets.video],
  audio: [...fileFilterPresets.audio],
};

interface MediaTabLayoutProps {
  kind: MediaKind;
  /** The tab's own settings, between the source and the destination. */
  children: ReactNode;
  /** The cards beside the form. */
  cards: ReactNode;
}

export default function MediaTabLayout({ kind, children, cards }: MediaTabLayoutProps) {
  const [destination] = useStoreField(mediaStore, `${kind}Destination`);
  const [format] = useStoreField(mediaStore, `${kind}Format`);
  const [error] = useStoreField(mediaStore, `${kind}Error`);
  const [busy] = useStoreField(mediaStore, `${kind}Busy`);

  const run = RUNS[kind];
  return (
    <div
      data-testid={`media-${kind}-panel`}
      className="grid min-w-0 grid-cols-1 gap-6 @4xl:grid-cols-[minmax(0,3fr)_minmax(0,2fr)]"
    >
      <Panel title={FORM_TITLES[kind]} icon={FORM_ICONS[kind]} className="@container">
        <SourceField kind={kind} filters={SOURCE_FILTERS[kind]} inspect={INSPECTIONS[kind]} />
        {children}
        <PathInput
          testId={`media-${kind}-destination`}
          label={DESTINATION_LABEL}
          {...DESTINATION_FIELDS[kind]}
          value={destination}
          onChange={(text) => {
            changeDestination(kind, text);
          }}
          mode="save"
          defaultName={saveName(kind, format)}
          filters={DESTINATION_FILTERS[kind]}
        />
        <div className="flex justify-end">
          <ActionButton
            {...ACTIONS[kind]}
            icon={ACTION_ICONS[kind]}
            running={busy}
            disabled={busy}
            onClick={() => void run()}
          />
        </div>
        {error !== null && <ErrorPanel testId={`media-${kind}-error`} text={error} />}
      </Panel>
      <div className="flex min-w-0 flex-col gap-6">{cards}</div>
    </div>
  );
}
