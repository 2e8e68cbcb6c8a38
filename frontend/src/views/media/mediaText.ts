// The Media & Audio view's text rules: the choice lists of its three tabs, the destination
// proposed for a source, the extension swap when a format changes, the codecs a video format
// brings with it, the options each command is sent, and the texts of its cards.
//
// Extensions are those of the file name only (a "." in a folder name is no extension): the
// last "." of the name and what follows, when the name has one past its first character.

import type { Choice } from "../../components/ChoiceSelect";
import type { Fact } from "../../components/FactGrid";
import { formatFileSize } from "../../lib/format";
import { fileNameOf } from "../../lib/paths";
import type {
  AudioExtractOptions,
  ImageInspection,
  ImageOptimizeOptions,
  MediaInspection,
  MediaOperationResult,
  VideoTranscodeOptions,
} from "../../lib/types";

export const IMAGE_FORMATS = [
  { value: "webp", label: "WebP (Modern web standard, superior compression)" },
  { value: "png", label: "PNG (Portable Network Graphics - Lossless / Alpha)" },
  { value: "jpeg", label: "JPEG / JPG (Standard photography)" },
  { value: "bmp", label: "BMP (Windows Uncompressed Bitmap)" },
  { value: "ico", label: "ICO (Windows Multi-resolution Icon)" },
  { value: "tiff", label: "TIFF (Tagged Image File Format - Archival)" },
  { value: "gif", label: "GIF (Graphics Interchange Format)" },
  { value: "qoi", label: "QOI (Quite OK Image Format - High speed)" },
  { value: "tga", label: "TGA (Truevision TARGA Graphic)" },
] as const satisfies readonly Choice<string>[];
export type ImageFormat = (typeof IMAGE_FORMATS)[number]["value"];

export const VIDEO_FORMATS = [
  { value: "mp4", label: "MP4 (MPEG-4 Part 14 - Universal compatibility)" },
  { value: "mkv", label: "MKV (Matroska Multimedia Container)" },
  { value: "webm", label: "WebM (Modern Open Web Video - VP9/Opus)" },
  { value: "avi", label: "AVI (Audio Video Interleave)" },
  { value: "mov", label: "MOV (Apple QuickTime Movie)" },
  { value: "wmv", label: "WMV (Windows Media Video)" },
  { value: "flv", label: "FLV (Adobe Flash Video)" },
  { value: "ts", label: "TS (MPEG-2 Transport Stream)" },
  { value: "ogv", label: "OGV (Ogg Theora Open Video)" },
  { value: "3gp", label: "3GP (3GPP Mobile Video)" },
  { value: "gif", label: "GIF (Animated Video GIF)" },
  { value: "m4v", label: "M4V (Apple iTunes Video)" },
  { value: "vob", label: "VOB (DVD Video Object)" },
] as const satisfies readonly Choice<string>[];
export type VideoFormat = (typeof VIDEO_FORMATS)[number]["value"];

export const VIDEO_CODECS = [
  { value: "h264", label: "H.264 / AVC (Maximum universal compatibility)" },
  { value: "h265", label: "H.265 / HEVC (High efficiency, smaller size)" },
  { value: "vp9", label: "VP9 (Open standard for web & YouTube)" },
  { value: "av1", label: "AV1 (Next-gen royalty-free open codec)" },
  { value: "mpeg4", label: "MPEG-4 / Xvid (Legacy players & AVI)" },
  { value: "wmv", label: "WMV2 (Windows Media Video)" },
  { value: "theora", label: "Theora (Open Ogg video)" },
  { value: "h263", label: "H.263 (3GPP Mobile video)" },
  { value: "gif", label: "GIF Animation (Color quantized frame sequence)" },
  { value: "copy", label: "Stream Copy / Passthrough (Zero quality loss, fastest)" },
] as const satisfies readonly Choice<string>[];
export type VideoCodec = (typeof VIDEO_CODECS)[number]["value"];

export const PRESETS = [
  { value: "ultrafast", label: "Ultrafast" },
  { value: "fast", label: "Fast" },
  { value: "medium", label: "Medium" },
  { value: "slow", label: "Slow" },
  { value: "veryslow", label: "Very slow" },
] as const satisfies readonly Choice<string>[];
export type Preset = (typeof PRESETS)[number]["value"];

export const RESOLUTIONS = [
  { value: "original", label: "Original (no scaling)" },
  { value: "1080p", label: "1080p (1920 × 1080)" },
  { value: "720p", label: "720p (1280 × 720)" },
  { value: "480p", label: "480p (854 × 480)" },
] as const satisfies readonly Choice<string>[];
export type Resolution = (typeof RESOLUTIONS)[number]["value"];

const RESOLUTION_SIZES: Record<Exclude<Resolution, "original">, { width: number; height: number }> = {
  "1080p": { width: 1920, height: 1080 },
  "720p": { width: 1280, height: 720 },
  "480p": { width: 854, height: 480 },
};

export const VIDEO_AUDIO_CODECS = [
  { value: "aac", label: "AAC" },
  { value: "mp3", label: "MP3" },
  { value: "opus", label: "Opus" },
  { value: "vorbis", label: "Vorbis" },
  { value: "pcm", label: "PCM (uncompressed)" },
  { value: "ac3", label: "AC-3 (Dolby Digital)" },
  { value: "wmav2", label: "WMA v2" },
  { value: "copy", label: "Copy (passthrough)" },
  { value: "none", label: "None (no audio)" },
] as const satisfies readonly Choice<string>[];
export type VideoAudioCodec = (typeof VIDEO_AUDIO_CODECS)[number]["value"];

export const AUDIO_FORMATS = [
  { value: "mp3", label: "MP3 (MPEG Audio Layer III - Universal)" },
  { value: "aac", label: "AAC (Advanced Audio Coding - ADTS stream)" },
  { value: "m4a", label: "M4A (MPEG-4 Audio - AAC)" },
  { value: "wav", label: "WAV (Waveform Audio - Lossless PCM)" },
  { value: "flac", label: "FLAC (Free Lossless Audio Codec)" },
  { value: "ogg", label: "OGG (Ogg Vorbis - Open)" },
  { value: "opus", label: "OPUS (Opus Interactive Audio - Low latency)" },
  { value: "wma", label: "WMA (Windows Media Audio)" },
  { value: "aiff", label: "AIFF (Audio Interchange File Format - Lossless)" },
  { value: "ac3", label: "AC3 (Dolby Digital Surround)" },
  { value: "amr", label: "AMR (Adaptive Multi-Rate - Speech)" },
  { value: "m4r", label: "M4R (iPhone Ringtone Format)" },
] as const satisfies readonly Choice<string>[];
export type AudioFormat = (typeof AUDIO_FORMATS)[number]["value"];

export const BITRATES = [128, 192, 256, 320] as const;
export type Bitrate = (typeof BITRATES)[number];

/** Each tab's settings: the fields' test ids, labels and choices (the tab holds their values). */
export const IMAGE_SETTINGS = {
  format: { testId: "media-image-format", label: "Target Format", choices: IMAGE_FORMATS },
  quality: { testId: "media-image-quality", label: "Encoding Quality: ", unit: "%", min: 1, max: 100 },
  maxWidth: { testId: "media-image-max-width", label: "Max Width (Optional px)", placeholder: "e.g. 1920" },
  maxHeight: { testId: "media-image-max-height", label: "Max Height (Optional px)", placeholder: "e.g. 1080" },
} as const;

export const VIDEO_SETTINGS = {
  format: { testId: "media-video-format", label: "Target Format", choices: VIDEO_FORMATS },
  codec: { testId: "media-video-codec", label: "Video Codec", choices: VIDEO_CODECS },
  preset: { testId: "media-video-preset", label: "Encoder Preset (Speed vs. Compression)", choices: PRESETS },
  resolution: { testId: "media-video-resolution", label: "Resolution", choices: RESOLUTIONS },
  crf: { testId: "media-video-crf", label: "Constant Rate Factor (CRF): ", hint: "Lower = Higher Quality", min: 15, max: 35 },
  audioCodec: { testId: "media-video-audio-codec", label: "Audio Codec", choices: VIDEO_AUDIO_CODECS },
} as const;

export const AUDIO_SETTINGS = {
  format: { testId: "media-audio-format", label: "Audio Format", choices: AUDIO_FORMATS },
  bitrate: {
    testId: "media-audio-bitrate",
    label: "Bitrate",
    choices: BITRATES.map((rate) => ({ value: rate, label: `${String(rate)} kbps` })),
  },
} as const;

// ---- Destinations

export type MediaKind = "image" | "video" | "audio";

const PROPOSAL_SUFFIX: Record<MediaKind, string> = {
  image: "_optimized",
  video: "_transcoded",
  audio: "_extracted",
};

const SAVE_NAME: Record<MediaKind, string> = {
  image: "optimized_photo",
  video: "transcoded_output",
  audio: "extracted_soundtrack",
};

/** The extension written for a format: images write `jpeg` as .jpg, every other word as itself. */
export function extensionFor(kind: MediaKind, format: string): string {
  return kind === "image" && format === "jpeg" ? "jpg" : format;
}

/** Where the file name's extension (its ".") starts in `path`, or -1 when the name has none. */
function extensionStart(path: string): number {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? path.length - name.length + dot : -1;
}

function withoutExtension(path: string): string {
  const dot = extensionStart(path);
  return dot < 0 ? path : path.slice(0, dot);
}

/**
 * The destination proposed for a source: the source with its extension replaced by the tab's
 * suffix, "." and the format's extension (a name without one gets them appended). Null when
 * the source names no file (blank, a folder ending in "/", a root).
 */
export function proposedDestination(kind: MediaKind, source: string, format: string): string | null {
  if (fileNameOf(source) === "") return null;
  return `${withoutExtension(source)}${PROPOSAL_SUFFIX[kind]}.${extensionFor(kind, format)}`;
}

/** `destination` with its extension replaced by the format's (or appended); null when it names no file. */
export function destinationInFormat(kind: MediaKind, destination: string, format: string): string | null {
  if (fileNameOf(destination) === "") return null;
  return `${withoutExtension(destination)}.${extensionFor(kind, format)}`;
}

/** The name the save dialog proposes. */
export function saveName(kind: MediaKind, format: string): string {
  return `${SAVE_NAME[kind]}.${extensionFor(kind, format)}`;
}

// ---- The video tab's linked choices

export interface VideoCodecs {
  video: VideoCodec;
  audio: VideoAudioCodec;
}

const FORMAT_CODECS: Partial<Record<VideoFormat, VideoCodecs>> = {
  webm: { video: "vp9", audio: "opus" },
  ogv: { video: "theora", audio: "vorbis" },
  wmv: { video: "wmv", audio: "wmav2" },
  "3gp": { video: "h263", audio: "aac" },
  gif: { video: "gif", audio: "none" },
};

/** Video codecs that only their own container takes: leaving it goes back to H.264 and AAC. */
const CONTAINER_BOUND_CODECS: ReadonlySet<VideoCodec> = new Set(["theora", "wmv", "gif", "h263"]);

/** The codecs after choosing `format` with `current` chosen before. */
export function codecsForFormat(format: VideoFormat, current: VideoCodecs): VideoCodecs {
  const fixed = FORMAT_CODECS[format];
  if (fixed !== undefined) return fixed;
  if (CONTAINER_BOUND_CODECS.has(current.video)) return { video: "h264", audio: "aac" };
  return current;
}

export interface VideoControls {
  preset: boolean;
  resolution: boolean;
  crf: boolean;
  audioCodec: boolean;
}

/** Which of the video tab's settings apply (false: shown disabled) for a format and codec. */
export function videoControls(format: VideoFormat, codec: VideoCodec): VideoControls {
  return {
    preset: codec !== "copy" && codec !== "gif",
    resolution: codec !== "copy",
    crf: codec !== "copy" && codec !== "gif",
    audioCodec: format !== "gif" && codec !== "gif",
  };
}

// ---- The audio tab's rules

const LOSSLESS_AUDIO_FORMATS: ReadonlySet<AudioFormat> = new Set(["flac", "wav", "aiff"]);

/** Whether the bitrate applies to the format (it is sent either way). */
export function bitrateApplies(format: AudioFormat): boolean {
  return !LOSSLESS_AUDIO_FORMATS.has(format);
}

/** The codec word sent for an audio format. */
export function audioCodecFor(format: AudioFormat): string {
  if (format === "m4a" || format === "m4r") return "aac";
  // "aiff" is the codec word that gives big-endian PCM, the samples an AIFF file holds.
  return format;
}

// ---- Options sent

/** A whole number of pixels typed into an optional box: null when empty. */
export function optionalPixels(text: string): number | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : Number.parseInt(trimmed, 10);
}

/** What the optional pixel boxes accept as typed: digits only, no leading zeros. */
export function pixelsTyped(text: string): string {
  return text.replace(/\D/g, "").replace(/^0+(?=\d)/, "");
}

export interface ImageFields {
  source: string;
  destination: string;
  format: ImageFormat;
  quality: number;
  maxWidth: string;
  maxHeight: string;
}

export function imageOptions(fields: ImageFields): ImageOptimizeOptions {
  const options: ImageOptimizeOptions = {
    source_path: fields.source.trim(),
    output_path: fields.destination.trim(),
    target_format: fields.format,
    quality: fields.quality,
    preserve_aspect_ratio: true,
  };
  const width = optionalPixels(fields.maxWidth);
  const height = optionalPixels(fields.maxHeight);
  if (width !== null) options.max_width = width;
  if (height !== null) options.max_height = height;
  return options;
}

export interface VideoFields {
  source: string;
  destination: string;
  format: VideoFormat;
  codec: VideoCodec;
  crf: number;
  preset: Preset;
  resolution: Resolution;
  audioCodec: VideoAudioCodec;
}

export function videoOptions(fields: VideoFields): VideoTranscodeOptions {
  const options: VideoTranscodeOptions = {
    source_path: fields.source.trim(),
    output_path: fields.destination.trim(),
    target_format: fields.format,
    video_codec: fields.codec,
    crf: fields.crf,
    preset: fields.preset,
    audio_codec: fields.audioCodec,
  };
  if (fields.resolution !== "original") {
    const size = RESOLUTION_SIZES[fields.resolution];
    options.scale_width = size.width;
    options.scale_height = size.height;
  }
  return options;
}

export interface AudioFields {
  source: string;
  destination: string;
  format: AudioFormat;
  bitrate: Bitrate;
}

export function audioOptions(fields: AudioFields): AudioExtractOptions {
  return {
    source_path: fields.source.trim(),
    output_path: fields.destination.trim(),
    target_format: fields.format,
    audio_codec: audioCodecFor(fields.format),
    bitrate_kbps: fields.bitrate,
  };
}

// ---- The tabs' forms

/** A path field's texts: its label, the example path it shows and its dialog's title. */
export interface PathFieldTexts {
  label: string;
  placeholder: string;
  dialogTitle: string;
}

export const FORM_TITLES: Record<MediaKind, string> = {
  image: "Image Optimization & Conversion",
  video: "Video Transcoding & Compression",
  audio: "Audio Extraction & Transcoding",
};

export const SOURCE_FIELDS: Record<MediaKind, PathFieldTexts> = {
  image: { label: "Source Image", placeholder: "/home/user/Pictures/photo.png", dialogTitle: "Select Image to Optimize" },
  video: { label: "Source Video", placeholder: "/home/user/Videos/recording.mov", dialogTitle: "Select Video to Transcode" },
  audio: {
    label: "Source Media (video or audio)",
    placeholder: "/home/user/Videos/concert.mkv",
    dialogTitle: "Select Media to Extract Audio From",
  },
};

/** The inspect button beside the source, in the tabs that have one. */
export const INSPECT_LABELS: Partial<Record<MediaKind, string>> = { image: "Inspect Image", video: "Inspect" };

export const DESTINATION_LABEL = "Destination File";

export const DESTINATION_FIELDS: Record<MediaKind, Omit<PathFieldTexts, "label">> = {
  image: { placeholder: "/home/user/Pictures/photo_optimized.webp", dialogTitle: "Save Optimized Image As" },
  video: { placeholder: "/home/user/Videos/recording_transcoded.mp4", dialogTitle: "Save Transcoded Video As" },
  audio: { placeholder: "/home/user/Music/concert_extracted.mp3", dialogTitle: "Save Extracted Audio As" },
};

/** Each tab's action: the button's test id, its label and its label while it runs. */
export const ACTIONS: Record<MediaKind, { testId: string; label: string; busyLabel: string }> = {
  image: { testId: "media-image-optimize", label: "Optimize & Save Image", busyLabel: "Optimizing Image..." },
  video: { testId: "media-video-transcode", label: "Start Video Transcode", busyLabel: "Transcoding Video Stream..." },
  audio: { testId: "media-audio-extract", label: "Extract Audio Stream", busyLabel: "Extracting Audio..." },
};

// ---- Card texts

/**
 * The header badge: a copy shipped in the program's resources/bin folder is the embedded one;
 * any other FFmpeg found (on PATH, as a Linux system installs it) is the system's.
 */
export function adapterBadgeText(ffmpegAvailable: boolean, ffmpegPath: string | null = null): string {
  if (!ffmpegAvailable) return "Embedded Media Engine Ready";
  const embedded = ffmpegPath !== null && /[\\/]resources[\\/]bin[\\/][^\\/]*$/.test(ffmpegPath);
  return embedded ? "FFmpeg Adapter Ready (Embedded)" : "FFmpeg Adapter Ready (System)";
}

/** The name ffprobe gives the stream each video codec choice writes ("copy" keeps the source's). */
const PROBED_VIDEO_CODECS: Readonly<Record<string, string>> = {
  h264: "h264",
  h265: "hevc",
  vp9: "vp9",
  av1: "av1",
  mpeg4: "mpeg4",
  wmv: "wmv2",
  theora: "theora",
  h263: "h263",
  gif: "gif",
};

/**
 * The "Video Codec" line of a finished transcode: the codec of the stream the output holds, and
 * when that is not the codec chosen (a container that cannot hold it), the one chosen too.
 */
export function usedCodecText(chosen: string, format: string, used: string | null): string | null {
  if (used === null || used === "") return null;
  const wanted = PROBED_VIDEO_CODECS[chosen];
  if (wanted === undefined || wanted === used) return used;
  return `${used} (${chosen} was chosen; ${format.toUpperCase()} cannot hold it)`;
}

/** FFmpeg's line for an output it could give no stream: an extraction from a source without sound. */
const NO_STREAM_LINE = "does not contain any stream";

export function mayLackAudio(message: string): boolean {
  return message.includes(NO_STREAM_LINE);
}

export function noAudioText(source: string): string {
  return `${source} has no audio stream, so there is no audio to extract.`;
}

export const PATHS_REQUIRED = "Both source and destination output paths are required.";

/** File sizes in this view: "0 Bytes", "512 Bytes", "1.5 KB", "2 MB". */
export function byteText(bytes: number | null | undefined): string {
  return formatFileSize(bytes ?? 0);
}

/** The source size of a result: the input size, else the original size, else 0. */
export function inputSize(result: MediaOperationResult): number {
  return result.input_size_bytes || result.original_size_bytes || 0;
}

/** Whether the output came out larger than its input: then nothing was optimised. */
export function outputIsLarger(result: MediaOperationResult): boolean {
  return result.output_size_bytes > inputSize(result);
}

/** "62.5% reduction": how much smaller the output is than the input; "1.6% larger" when it grew. */
export function reductionText(result: MediaOperationResult): string {
  const input = inputSize(result);
  // An empty input would divide by zero; nothing was saved then.
  const reduction = input > 0 ? (1 - result.output_size_bytes / input) * 100 : 0;
  if (outputIsLarger(result) && input > 0) return `${(-reduction).toFixed(1)}% larger`;
  return `${reduction.toFixed(1)}% reduction`;
}

export const PROCESSING_TIME = "Processing Time";

/** Milliseconds as seconds with two decimals: "1.23s". */
export function secondsText(milliseconds: number): string {
  return `${(milliseconds / 1000).toFixed(2)}s`;
}

function present<T>(value: T | null | undefined): value is T {
  return value !== null && value !== undefined;
}

/** The image tab's "Source Metadata" card for an inspection. */
export function imageFacts(inspection: ImageInspection): Fact[] {
  return [
    { key: "dimensions", label: "Dimensions", value: `${String(inspection.width)} × ${String(inspection.height)} px` },
    { key: "color", label: "Color Mode", value: inspection.color_type },
    { key: "size", label: "File Size", value: byteText(inspection.size_bytes) },
  ];
}

export function imageResultFacts(result: MediaOperationResult): Fact[] {
  return [
    { key: "input", label: "Input Size", value: byteText(inputSize(result)) },
    { key: "output", label: "Output Size", value: byteText(result.output_size_bytes) },
    { key: "saved", label: outputIsLarger(result) ? "Size Change" : "Saved Space", value: reductionText(result) },
    { key: "time", label: PROCESSING_TIME, value: `${String(result.duration_ms)} ms` },
  ];
}

/** A finished transcode; `codecLine` is the "Video Codec" line (see usedCodecText), null when not known. */
export function videoResultFacts(result: MediaOperationResult, codecLine: string | null): Fact[] {
  return [
    { key: "input", label: "Input Size", value: byteText(inputSize(result)) },
    { key: "output", label: "Transcoded Size", value: byteText(result.output_size_bytes) },
    ...(codecLine === null ? [] : [{ key: "codec", label: "Video Codec", value: codecLine }]),
    { key: "time", label: PROCESSING_TIME, value: secondsText(result.duration_ms) },
  ];
}

export function audioResultFacts(result: MediaOperationResult): Fact[] {
  return [
    { key: "output", label: "Extracted File Size", value: byteText(result.output_size_bytes) },
    { key: "time", label: "Elapsed Time", value: secondsText(result.duration_ms) },
  ];
}

/** The lines of the video tab's "Video Stream Telemetry" card for an inspection. */
export function telemetryLines(facts: MediaInspection): Fact[] {
  const width = facts.width ?? facts.video_width;
  const height = facts.height ?? facts.video_height;
  return [
    { key: "format", label: "Format Container", value: facts.format || facts.format_name || "Unknown" },
    { key: "duration", label: "Duration", value: `${(facts.duration_seconds ?? 0).toFixed(1)}s` },
    {
      key: "resolution",
      label: "Resolution",
      value: present(width) && present(height) ? `${String(width)} × ${String(height)}` : "N/A",
    },
    { key: "video-codec", label: "Video Codec", value: facts.video_codec || "N/A" },
    { key: "audio-codec", label: "Audio Codec", value: facts.audio_codec || "N/A" },
    { key: "streams", label: "Streams", value: `${String(facts.streams_count ?? 1)} tracks` },
  ];
}
