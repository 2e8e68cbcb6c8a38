// "Audio Extractor & Transcoder": the audio of a media file written to an audio file, the video
// dropped. The codec follows the format; lossless formats take no bitrate.

import { AudioLines, CircleCheckBig, Info, Music } from "lucide-react";

import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import { useStoreField } from "../../lib/viewStore";
import ActionButton from "../../components/ActionButton";
import ChoiceSelect from "./ChoiceSelect";
import FactCard from "./FactCard";
import { changeDestination, changeSource, chooseAudioFormat, chooseSource, extractAudio } from "./mediaActions";
import { mediaStore } from "./mediaStore";
import { AUDIO_FORMATS, BITRATES, type Bitrate, bitrateApplies, byteText, saveName, secondsText } from "./mediaText";

// Audio is mostly taken out of videos: both kinds are offered, videos first.
const SOURCE_FILTERS = [...fileFilterPresets.video.slice(0, 1), ...fileFilterPresets.audio];

const BITRATE_CHOICES = BITRATES.map((rate) => ({ value: String(rate), label: `${String(rate)} kbps` }));

export default function AudioTab() {
  const [source] = useStoreField(mediaStore, "audioSource");
  const [destination] = useStoreField(mediaStore, "audioDestination");
  const [format] = useStoreField(mediaStore, "audioFormat");
  const [bitrate, setBitrate] = useStoreField(mediaStore, "bitrate");
  const [result] = useStoreField(mediaStore, "audioResult");
  const [error] = useStoreField(mediaStore, "audioError");
  const [busy] = useStoreField(mediaStore, "audioBusy");

  return (
    <div
      data-testid="media-audio-panel"
      className="grid min-w-0 grid-cols-1 gap-6 @4xl:grid-cols-[minmax(0,3fr)_minmax(0,2fr)]"
    >
      <section className="@container flex min-w-0 flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
        <h3 className="flex items-center gap-2 text-base font-bold text-white">
          <Music aria-hidden="true" className="h-5 w-5 text-sky-400" />
          Audio Extraction &amp; Transcoding
        </h3>
        <PathInput
          testId="media-audio-source"
          label="Source Media (video or audio)"
          value={source}
          onChange={(text) => {
            changeSource("audio", text);
          }}
          onSelect={() => {
            chooseSource("audio");
          }}
          mode="file"
          filters={SOURCE_FILTERS}
          placeholder="/home/user/Videos/concert.mkv"
          dialogTitle="Select Media to Extract Audio From"
        />
        <div className="grid grid-cols-1 gap-3 @2xl:grid-cols-2">
          <ChoiceSelect
            testId="media-audio-format"
            label="Audio Format"
            choices={AUDIO_FORMATS}
            value={format}
            onChange={chooseAudioFormat}
          />
          <ChoiceSelect
            testId="media-audio-bitrate"
            label="Bitrate"
            choices={BITRATE_CHOICES}
            value={String(bitrate)}
            onChange={(value) => {
              setBitrate(Number(value) as Bitrate);
            }}
            disabled={!bitrateApplies(format)}
          />
        </div>
        <PathInput
          testId="media-audio-destination"
          label="Destination File"
          value={destination}
          onChange={(text) => {
            changeDestination("audio", text);
          }}
          mode="save"
          defaultName={saveName("audio", format)}
          filters={[...fileFilterPresets.audio]}
          placeholder="/home/user/Music/concert_extracted.mp3"
          dialogTitle="Save Extracted Audio As"
        />
        <div className="flex justify-end">
          <ActionButton
            testId="media-audio-extract"
            icon={AudioLines}
            label="Extract Audio Stream"
            busyLabel="Extracting Audio..."
            running={busy}
            disabled={busy}
            onClick={() => void extractAudio()}
          />
        </div>
        {error !== null && <ErrorPanel testId="media-audio-error" text={error} />}
      </section>
      <div className="flex min-w-0 flex-col gap-6">
        <section
          data-testid="media-audio-guidelines"
          className="flex flex-col gap-2 rounded-2xl border border-blue-800 bg-blue-950 p-5"
        >
          <h4 className="flex items-center gap-2 text-sm font-bold text-blue-200">
            <Info aria-hidden="true" className="h-4 w-4 shrink-0" />
            Extraction Guidelines
          </h4>
          <p className="text-sm text-slate-300">
            The audio stream is demuxed from any container FFmpeg supports (MP4, MKV, MOV, AVI, WebM and more) and
            written in the chosen format; the video is dropped. FLAC and WAV are lossless: they keep every sample
            exactly, and the bitrate does not apply to them.
          </p>
        </section>
        {result !== null && (
          <FactCard
            testId="media-audio-result"
            title="Audio Extracted Successfully"
            icon={CircleCheckBig}
            tone="success"
            facts={[
              { key: "output", label: "Extracted File Size", value: byteText(result.output_size_bytes) },
              { key: "time", label: "Elapsed Time", value: secondsText(result.duration_ms) },
            ]}
          />
        )}
      </div>
    </div>
  );
}
