// "Video Converter & Compressor": one video inspected through ffprobe and transcoded into
// another container and codec. A format brings its own codecs; settings that do not apply to
// the chosen codec are shown disabled.

import { ScanSearch } from "lucide-react";

import ChoiceSelect from "../../components/ChoiceSelect";
import { useStoreField } from "../../lib/viewStore";
import FactCard from "./FactCard";
import { chooseVideoFormat } from "./mediaActions";
import { mediaStore } from "./mediaStore";
import { VIDEO_SETTINGS, telemetryLines, usedCodecText, videoControls, videoResultFacts } from "./mediaText";
import MediaTabLayout from "./MediaTabLayout";
import RangeField from "./RangeField";

export default function VideoTab() {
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

  const controls = videoControls(format, codec);
  const codecLine = chosen === null ? null : usedCodecText(chosen.codec, chosen.format, usedCodec);
  const cards = (
    <>
      <FactCard
        testId="media-video-facts"
        title="Video Stream Telemetry"
        icon={ScanSearch}
        facts={inspection === null ? null : telemetryLines(inspection)}
        emptyText="Inspect a video file via ffprobe to inspect container and stream parameters."
      />
      {result !== null && (
        <FactCard testId="media-video-result" title="Transcode Completed" tone="success" facts={videoResultFacts(result, codecLine)} />
      )}
    </>
  );
  return (
    <MediaTabLayout kind="video" cards={cards}>
      <div className="grid grid-cols-1 gap-3 @2xl:grid-cols-2">
        <ChoiceSelect {...VIDEO_SETTINGS.format} value={format} onChange={chooseVideoFormat} />
        <ChoiceSelect {...VIDEO_SETTINGS.codec} value={codec} onChange={setCodec} />
        <ChoiceSelect {...VIDEO_SETTINGS.preset} value={preset} onChange={setPreset} disabled={!controls.preset} />
        <ChoiceSelect {...VIDEO_SETTINGS.resolution} value={resolution} onChange={setResolution} disabled={!controls.resolution} />
        <RangeField {...VIDEO_SETTINGS.crf} value={crf} onChange={setCrf} disabled={!controls.crf} />
        <ChoiceSelect {...VIDEO_SETTINGS.audioCodec} value={audioCodec} onChange={setAudioCodec} disabled={!controls.audioCodec} />
      </div>
    </MediaTabLayout>
  );
}
