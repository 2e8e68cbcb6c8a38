// "Video Converter & Compressor": one video inspected through ffprobe and transcoded into
// another container and codec. A format brings its own codecs; settings that do not apply to
// the chosen codec are shown disabled.

import { CircleCheckBig, Film, MonitorPlay, ScanSearch } from "lucide-react";

import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import { cleanPath } from "../../lib/paths";
import type { MediaOperationResult } from "../../lib/types";
import { useStoreField } from "../../lib/viewStore";
import ActionButton from "../../components/ActionButton";
import ChoiceSelect from "./ChoiceSelect";
import FactCard, { type Fact } from "./FactCard";
import {
  changeDestination,
  changeSource,
  chooseSource,
  chooseVideoFormat,
  inspectVideo,
  transcodeVideo,
} from "./mediaActions";
import { mediaStore } from "./mediaStore";
import {
  PRESETS,
  PROCESSING_TIME,
  RESOLUTIONS,
  VIDEO_AUDIO_CODECS,
  VIDEO_CODECS,
  VIDEO_FORMATS,
  byteText,
  inputSize,
  saveName,
  secondsText,
  telemetryLines,
  usedCodecText,
  videoControls,
} from "./mediaText";
import RangeField from "./RangeField";

export default function VideoTab() {
  const [source] = useStoreField(mediaStore, "videoSource");
  const [destination] = useStoreField(mediaStore, "videoDestination");
  const [format] = useStoreField(mediaStore, "videoFormat");
  const [codec, setCodec] = useStoreField(mediaStore, "videoCodec");
  const [crf, setCrf] = useStoreField(mediaStore, "crf");
  const [preset, setPreset] = useStoreField(mediaStore, "preset");
  const [resolution, setResolution] = useStoreField(mediaStore, "resolution");
  const [audioCodec, setAudioCodec] = useStoreField(mediaStore, "videoAudioCodec");
  const [inspection] = useStoreField(mediaStore, "videoInspection");
  const [result] = useStoreField(mediaStore, "videoResult");
  const [usedCodec] = useStoreField(mediaStore, "videoResultCodec");
  const [chosen] = useStoreField(mediaStore, "videoResultChosen");
  const [error] = useStoreField(mediaStore, "videoError");
  const [busy] = useStoreField(mediaStore, "videoBusy");

  const canInspect = !busy && cleanPath(source) !== "";
  const controls = videoControls(format, codec);
  return (
    <div
      data-testid="media-video-panel"
      className="grid min-w-0 grid-cols-1 gap-6 @4xl:grid-cols-[minmax(0,3fr)_minmax(0,2fr)]"
    >
      <section className="@container flex min-w-0 flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
        <h3 className="flex items-center gap-2 text-base font-bold text-white">
          <Film aria-hidden="true" className="h-5 w-5 text-sky-400" />
          Video Transcoding &amp; Compression
        </h3>
        <div className="flex flex-wrap items-end gap-3">
          <PathInput
            testId="media-video-source"
            className="min-w-64 flex-1"
            label="Source Video"
            value={source}
            onChange={(text) => {
              changeSource("video", text);
            }}
            onSelect={() => {
              chooseSource("video");
            }}
            onEnter={canInspect ? () => void inspectVideo() : undefined}
            mode="file"
            filters={[...fileFilterPresets.video]}
            placeholder="/home/user/Videos/recording.mov"
            dialogTitle="Select Video to Transcode"
          />
          <ActionButton
            testId="media-video-inspect"
            icon={ScanSearch}
            label="Inspect"
            running={false}
            disabled={!canInspect}
            onClick={() => void inspectVideo()}
            tone="read"
          />
        </div>
        <div className="grid grid-cols-1 gap-3 @2xl:grid-cols-2">
          <ChoiceSelect
            testId="media-video-format"
            label="Target Format"
            choices={VIDEO_FORMATS}
            value={format}
            onChange={chooseVideoFormat}
          />
          <ChoiceSelect
            testId="media-video-codec"
            label="Video Codec"
            choices={VIDEO_CODECS}
            value={codec}
            onChange={setCodec}
          />
          <ChoiceSelect
            testId="media-video-preset"
            label="Encoder Preset (Speed vs. Compression)"
            choices={PRESETS}
            value={preset}
            onChange={setPreset}
            disabled={!controls.preset}
          />
          <ChoiceSelect
            testId="media-video-resolution"
            label="Resolution"
            choices={RESOLUTIONS}
            value={resolution}
            onChange={setResolution}
            disabled={!controls.resolution}
          />
          <RangeField
            testId="media-video-crf"
            label="Constant Rate Factor (CRF): "
            hint="Lower = Higher Quality"
            value={crf}
            min={15}
            max={35}
            onChange={setCrf}
            disabled={!controls.crf}
          />
          <ChoiceSelect
            testId="media-video-audio-codec"
            label="Audio Codec"
            choices={VIDEO_AUDIO_CODECS}
            value={audioCodec}
            onChange={setAudioCodec}
            disabled={!controls.audioCodec}
          />
        </div>
        <PathInput
          testId="media-video-destination"
          label="Destination File"
          value={destination}
          onChange={(text) => {
            changeDestination("video", text);
          }}
          mode="save"
          defaultName={saveName("video", format)}
          filters={[...fileFilterPresets.video]}
          placeholder="/home/user/Videos/recording_transcoded.mp4"
          dialogTitle="Save Transcoded Video As"
        />
        <div className="flex justify-end">
          <ActionButton
            testId="media-video-transcode"
            icon={MonitorPlay}
            label="Start Video Transcode"
            busyLabel="Transcoding Video Stream..."
            running={busy}
            disabled={busy}
            onClick={() => void transcodeVideo()}
          />
        </div>
        {error !== null && <ErrorPanel testId="media-video-error" text={error} />}
      </section>
      <div className="flex min-w-0 flex-col gap-6">
        <FactCard
          testId="media-video-facts"
          title="Video Stream Telemetry"
          icon={ScanSearch}
          facts={inspection === null ? null : telemetryLines(inspection)}
          emptyText="Inspect a video file via ffprobe to inspect container and stream parameters."
        />
        {result !== null && (
          <FactCard
            testId="media-video-result"
            title="Transcode Completed"
            icon={CircleCheckBig}
            tone="success"
            facts={resultFacts(result, chosen === null ? null : usedCodecText(chosen.codec, chosen.format, usedCodec))}
          />
        )}
      </div>
    </div>
  );
}

function resultFacts(result: MediaOperationResult, codecLine: string | null): Fact[] {
  return [
    { key: "input", label: "Input Size", value: byteText(inputSize(result)) },
    { key: "output", label: "Transcoded Size", value: byteText(result.output_size_bytes) },
    ...(codecLine === null ? [] : [{ key: "codec", label: "Video Codec", value: codecLine }]),
    { key: "time", label: PROCESSING_TIME, value: secondsText(result.duration_ms) },
  ];
}
