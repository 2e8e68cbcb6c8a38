// "Audio Extractor & Transcoder": the audio of a media file written to an audio file, the video
// dropped. The codec follows the format; lossless formats take no bitrate.

import { Info } from "lucide-react";

import ChoiceSelect from "../../components/ChoiceSelect";
import { useStoreField } from "../../lib/viewStore";
import FactCard from "./FactCard";
import { chooseAudioFormat } from "./mediaActions";
import { mediaStore } from "./mediaStore";
import { AUDIO_SETTINGS, audioResultFacts, bitrateApplies } from "./mediaText";
import MediaTabLayout from "./MediaTabLayout";

export default function AudioTab() {
  const [format] = useStoreField(mediaStore, "audioFormat");
  const [bitrate, setBitrate] = useStoreField(mediaStore, "bitrate");
  const [result] = useStoreField(mediaStore, "audioResult");

  const cards = (
    <>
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
        <FactCard testId="media-audio-result" title="Audio Extracted Successfully" tone="success" facts={audioResultFacts(result)} />
      )}
    </>
  );
  return (
    <MediaTabLayout kind="audio" cards={cards}>
      <div className="grid grid-cols-1 gap-3 @2xl:grid-cols-2">
        <ChoiceSelect {...AUDIO_SETTINGS.format} value={format} onChange={chooseAudioFormat} />
        <ChoiceSelect {...AUDIO_SETTINGS.bitrate} value={bitrate} onChange={setBitrate} disabled={!bitrateApplies(format)} />
      </div>
    </MediaTabLayout>
  );
}
