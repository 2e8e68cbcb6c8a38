// What the Media & Audio page keeps while the program runs (lib/viewStore): the active tab, the
// last adapter status, and each tab's fields, last answers, busy flag and error. A transcode
// can take minutes: its answer lands here even when the user has gone to another view, and the
// busy flag still holds its buttons when they come back, so the same output is not started
// twice. The pauses are those in typing after which a destination that follows its source is
// proposed again.

import type {
  FfmpegAdapterStatus,
  ImageInspection,
  MediaInspection,
  MediaOperationResult,
} from "../../lib/types";
import { createTypingPause } from "../../lib/typingPause";
import { createSingleRun, createViewStore } from "../../lib/viewStore";
import type {
  AudioFormat,
  Bitrate,
  ImageFormat,
  MediaKind,
  Preset,
  Resolution,
  VideoAudioCodec,
  VideoCodec,
  VideoFormat,
} from "./mediaText";

export type MediaTab = MediaKind;

export interface MediaState {
  tab: MediaTab;
  adapters: FfmpegAdapterStatus | null;
  refreshingAdapters: boolean;

  /** Paths as typed (blanks and quotes included). */
  imageSource: string;
  imageDestination: string;
  /** The user typed or chose the destination: it no longer follows the source. */
  imageDestinationEdited: boolean;
  imageFormat: ImageFormat;
  quality: number;
  /** As typed: digits only, empty for absent. */
  maxWidth: string;
  maxHeight: string;
  imageInspection: ImageInspection | null;
  imageResult: MediaOperationResult | null;
  imageError: string | null;
  imageBusy: boolean;

  videoSource: string;
  videoDestination: string;
  videoDestinationEdited: boolean;
  videoFormat: VideoFormat;
  videoCodec: VideoCodec;
  crf: number;
  preset: Preset;
  resolution: Resolution;
  videoAudioCodec: VideoAudioCodec;
  videoInspection: MediaInspection | null;
  videoResult: MediaOperationResult | null;
  /** The video codec ffprobe found in the output of the last transcode (null when not known). */
  videoResultCodec: string | null;
  /** The codec chosen and the format of that transcode, to tell a codec the container replaced. */
  videoResultChosen: { codec: string; format: string } | null;
  videoError: string | null;
  videoBusy: boolean;

  audioSource: string;
  audioDestination: string;
  audioDestinationEdited: boolean;
  audioFormat: AudioFormat;
  bitrate: Bitrate;
  audioResult: MediaOperationResult | null;
  audioError: string | null;
  audioBusy: boolean;
}

export const mediaStore = createViewStore<MediaState>({
  tab: "image",
  adapters: null,
  refreshingAdapters: false,

  imageSource: "",
  imageDestination: "",
  imageDestinationEdited: false,
  imageFormat: "webp",
  quality: 85,
  maxWidth: "",
  maxHeight: "",
  imageInspection: null,
  imageResult: null,
  imageError: null,
  imageBusy: false,

  videoSource: "",
  videoDestination: "",
  videoDestinationEdited: false,
  videoFormat: "mp4",
  videoCodec: "h264",
  crf: 23,
  preset: "medium",
  resolution: "original",
  videoAudioCodec: "aac",
  videoInspection: null,
  videoResult: null,
  videoResultCodec: null,
  videoResultChosen: null,
  videoError: null,
  videoBusy: false,

  audioSource: "",
  audioDestination: "",
  audioDestinationEdited: false,
  audioFormat: "mp3",
  bitrate: 192,
  audioResult: null,
  audioError: null,
  audioBusy: false,
});

export const proposalPauses: Record<MediaKind, ReturnType<typeof createTypingPause>> = {
  image: createTypingPause(),
  video: createTypingPause(),
  audio: createTypingPause(),
};

/** One action of a tab at a time, its replace question included. */
export const actionOnce: Record<MediaKind, ReturnType<typeof createSingleRun>> = {
  image: createSingleRun(),
  video: createSingleRun(),
  audio: createSingleRun(),
};
