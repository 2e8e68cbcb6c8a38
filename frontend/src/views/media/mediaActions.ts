// What the Media & Audio page's fields and buttons do, on mediaStore. Each action sets its tab's
// busy flag, clears the tab's error and result, awaits its command and stores the answer or the
// error text; the busy flag is cleared in every case. A command that writes a file first asks
// before it replaces one that exists (an output that is the source is left for the back end to
// refuse, with its own text).
//
// A destination follows its source (after a pause in typing; a chosen or dropped source at
// once) until the user edits it, so a path typed key by key is never frozen at its first
// letter; a format chosen later swaps the destination's extension, edited or not.

import {
  detect_ffmpeg_adapters,
  extract_audio,
  inspect_image,
  inspect_media,
  optimize_image,
  transcode_video,
} from "../../lib/commands";
import { errorMessage } from "../../lib/ipc";
import { cleanPath, samePath } from "../../lib/paths";
import { mayReplaceFile } from "../../lib/replaceGuard";
import type { MediaOperationResult } from "../../lib/types";
import { type MediaState, type MediaTab, actionOnce, mediaStore, proposalPauses } from "./mediaStore";
import {
  type AudioFormat,
  type ImageFormat,
  type MediaKind,
  PATHS_REQUIRED,
  type VideoFormat,
  audioOptions,
  codecsForFormat,
  destinationInFormat,
  imageOptions,
  mayLackAudio,
  noAudioText,
  proposedDestination,
  videoOptions,
} from "./mediaText";

const store = mediaStore;

/** The names of a tab's fields in the store. */
function keysOf<K extends MediaKind>(kind: K) {
  return {
    source: `${kind}Source`,
    destination: `${kind}Destination`,
    edited: `${kind}DestinationEdited`,
    format: `${kind}Format`,
    busy: `${kind}Busy`,
    error: `${kind}Error`,
    result: `${kind}Result`,
  } as const;
}

type InspectedKind = "image" | "video";

export function chooseTab(tab: MediaTab): void {
  store.set({ tab });
}

export async function loadAdapters(): Promise<void> {
  store.set({ refreshingAdapters: true });
  try {
    store.set({ adapters: await detect_ffmpeg_adapters({ quiet: true }) });
  } catch (error) {
    console.error("Failed to detect FFmpeg adapters:", error);
  } finally {
    store.set({ refreshingAdapters: false });
  }
}

// ---- Paths and formats

function proposeDestination(kind: MediaKind): void {
  const keys = keysOf(kind);
  store.update((current) =>
    current[keys.edited]
      ? {}
      : { [keys.destination]: proposedDestination(kind, cleanPath(current[keys.source]), current[keys.format]) ?? "" },
  );
}

/** The facts of a file shown for a source that is no longer the one in the field. */
function staleInspection(kind: MediaKind, source: string): Partial<MediaState> {
  if (kind === "audio") return {};
  const inspection = store.get()[`${kind}Inspection`];
  return inspection !== null && !samePath(inspection.file_path, source) ? { [`${kind}Inspection`]: null } : {};
}

export function changeSource(kind: MediaKind, text: string): void {
  store.set({ [keysOf(kind).source]: text, ...staleInspection(kind, cleanPath(text)) });
  proposalPauses[kind].schedule(() => {
    proposeDestination(kind);
  });
}

/** A dialog or a drop chose the source: the destination follows it at once. */
export function chooseSource(kind: MediaKind): void {
  proposalPauses[kind].cancel();
  store.set(staleInspection(kind, cleanPath(store.get()[keysOf(kind).source])));
  proposeDestination(kind);
}

export function changeDestination(kind: MediaKind, text: string): void {
  const keys = keysOf(kind);
  store.set({ [keys.destination]: text, [keys.edited]: text.trim() !== "" });
}

/** The destination for a newly chosen format: the extension swapped, or proposed from the source when empty. */
function destinationFor(kind: MediaKind, current: MediaState, format: string): Partial<MediaState> {
  const keys = keysOf(kind);
  const destination = cleanPath(current[keys.destination]);
  if (destination === "") {
    const proposed = proposedDestination(kind, cleanPath(current[keys.source]), format);
    return proposed === null ? {} : { [keys.destination]: proposed, [keys.edited]: false };
  }
  const changed = destinationInFormat(kind, destination, format);
  return changed === null ? {} : { [keys.destination]: changed };
}

export function chooseImageFormat(format: ImageFormat): void {
  proposalPauses.image.flush();
  store.update((current) => ({ imageFormat: format, ...destinationFor("image", current, format) }));
}

export function chooseVideoFormat(format: VideoFormat): void {
  proposalPauses.video.flush();
  store.update((current) => {
    const codecs = codecsForFormat(format, { video: current.videoCodec, audio: current.videoAudioCodec });
    return {
      videoFormat: format,
      videoCodec: codecs.video,
      videoAudioCodec: codecs.audio,
      ...destinationFor("video", current, format),
    };
  });
}

export function chooseAudioFormat(format: AudioFormat): void {
  proposalPauses.audio.flush();
  store.update((current) => ({ audioFormat: format, ...destinationFor("audio", current, format) }));
}

// ---- Commands

/** The tab's paths, cleaned; null (with the error set) when either is blank. */
function pathsOf(kind: MediaKind): [string, string] | null {
  proposalPauses[kind].flush();
  const keys = keysOf(kind);
  const state = store.get();
  const source = cleanPath(state[keys.source]);
  const destination = cleanPath(state[keys.destination]);
  if (source === "" || destination === "") {
    store.set({ [keys.error]: PATHS_REQUIRED, [keys.result]: null });
    return null;
  }
  return [source, destination];
}

/** Inspects the tab's source, with the tab's busy flag and error. */
function inspectSource<K extends InspectedKind>(
  kind: K,
  call: (source: string) => Promise<MediaState[`${K}Inspection`]>,
): Promise<void> {
  return actionOnce[kind](async () => {
    const keys = keysOf(kind);
    const inspectionKey = `${kind}Inspection` as const;
    const state = store.get();
    const source = cleanPath(state[keys.source]);
    if (source === "" || state[keys.busy]) return;
    store.set({ [keys.busy]: true, [keys.error]: null, [keys.result]: null });
    try {
      const inspection = await call(source);
      // An answer for a source the field no longer names is stale: its facts are not shown.
      if (samePath(cleanPath(store.get()[keys.source]), source)) store.set({ [inspectionKey]: inspection });
    } catch (failure) {
      store.set({ [keys.error]: errorMessage(failure), [inspectionKey]: null });
    } finally {
      store.set({ [keys.busy]: false });
    }
  });
}

export const inspectImage = () => inspectSource("image", (source) => inspect_image(source));

/** Runs a command that writes the tab's destination, with the tab's busy flag, error and result. */
async function runWrite(kind: MediaKind, call: () => Promise<MediaOperationResult>): Promise<void> {
  const keys = keysOf(kind);
  store.set({ [keys.busy]: true, [keys.error]: null, [keys.result]: null });
  try {
    store.set({ [keys.result]: await call() });
  } catch (failure) {
    store.set({ [keys.error]: errorMessage(failure) });
  } finally {
    store.set({ [keys.busy]: false });
  }
}

/**
 * A command that writes the tab's destination: nothing while the tab is busy, an error when a
 * path is blank, a question first when it would replace a file; then `call` with the fields as
 * they are once the question was answered, under the tab's busy flag, error and result.
 */
function writeAction(
  kind: MediaKind,
  call: (state: MediaState, source: string, destination: string) => Promise<MediaOperationResult>,
): Promise<void> {
  return actionOnce[kind](async () => {
    if (store.get()[keysOf(kind).busy]) return;
    const paths = pathsOf(kind);
    if (paths === null) return;
    const [source, destination] = paths;
    if (!(await mayReplaceFile(destination, [source]))) return;
    const state = store.get();
    await runWrite(kind, () => call(state, source, destination));
  });
}

export const optimizeImage = () =>
  writeAction("image", (state, source, destination) => {
    const { imageFormat: format, quality, maxWidth, maxHeight } = state;
    return optimize_image(imageOptions({ source, destination, format, quality, maxWidth, maxHeight }));
  });

export const inspectVideo = () => inspectSource("video", (source) => inspect_media(source));

export const transcodeVideo = () =>
  writeAction("video", async (state, source, destination) => {
    const options = videoOptions({
      source,
      destination,
      format: state.videoFormat,
      codec: state.videoCodec,
      crf: state.crf,
      preset: state.preset,
      resolution: state.resolution,
      audioCodec: state.videoAudioCodec,
    });
    store.set({ videoResultCodec: null, videoResultChosen: null });
    const result = await transcode_video(options);
    // The codec the output really holds: a container may not take the one chosen.
    const probed = result.success
      ? await inspect_media(result.output_path || destination, { quiet: true }).catch(() => null)
      : null;
    store.set({
      videoResultCodec: probed?.video_codec ?? null,
      videoResultChosen: { codec: state.videoCodec, format: state.videoFormat },
    });
    return result;
  });

export const extractAudio = () =>
  writeAction("audio", async (state, source, destination) => {
    const options = audioOptions({ source, destination, format: state.audioFormat, bitrate: state.bitrate });
    try {
      return await extract_audio(options, { quiet: true });
    } catch (failure) {
      throw await explainedExtractionFailure(source, failure);
    }
  });

/**
 * An extraction FFmpeg ended with "does not contain any stream": when the source indeed has no
 * audio stream, the text says so; otherwise (or when the source cannot be inspected) FFmpeg's
 * own text stands.
 */
async function explainedExtractionFailure(source: string, failure: unknown): Promise<unknown> {
  if (!mayLackAudio(errorMessage(failure))) return failure;
  try {
    const facts = await inspect_media(source, { quiet: true });
    return facts.audio_codec === null || facts.audio_codec === "" ? noAudioText(source) : failure;
  } catch {
    return failure;
  }
}
