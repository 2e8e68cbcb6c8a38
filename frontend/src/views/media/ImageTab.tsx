// "Native Image Optimizer": one image inspected (its dimensions, colour mode and size) and
// re-encoded into another format, optionally scaled down to fit a maximum width and height.

import { CircleCheckBig, ImageIcon, ScanSearch, Sparkles } from "lucide-react";

import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import { cleanPath } from "../../lib/paths";
import { useStoreField } from "../../lib/viewStore";
import ActionButton from "../../components/ActionButton";
import ChoiceSelect from "./ChoiceSelect";
import FactCard from "./FactCard";
import {
  changeDestination,
  changeSource,
  chooseImageFormat,
  chooseSource,
  inspectImage,
  optimizeImage,
} from "./mediaActions";
import { mediaStore } from "./mediaStore";
import { IMAGE_FORMATS, byteText, inputSize, reductionText, saveName } from "./mediaText";
import PixelField from "./PixelField";
import RangeField from "./RangeField";

export default function ImageTab() {
  const [source] = useStoreField(mediaStore, "imageSource");
  const [destination] = useStoreField(mediaStore, "imageDestination");
  const [format] = useStoreField(mediaStore, "imageFormat");
  const [quality, setQuality] = useStoreField(mediaStore, "quality");
  const [maxWidth, setMaxWidth] = useStoreField(mediaStore, "maxWidth");
  const [maxHeight, setMaxHeight] = useStoreField(mediaStore, "maxHeight");
  const [inspection] = useStoreField(mediaStore, "imageInspection");
  const [result] = useStoreField(mediaStore, "imageResult");
  const [error] = useStoreField(mediaStore, "imageError");
  const [busy] = useStoreField(mediaStore, "imageBusy");

  const canInspect = !busy && cleanPath(source) !== "";
  return (
    <div
      data-testid="media-image-panel"
      className="grid min-w-0 grid-cols-1 gap-6 @4xl:grid-cols-[minmax(0,3fr)_minmax(0,2fr)]"
    >
      <section className="@container flex min-w-0 flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
        <h3 className="flex items-center gap-2 text-base font-bold text-white">
          <ImageIcon aria-hidden="true" className="h-5 w-5 text-sky-400" />
          Image Optimization &amp; Conversion
        </h3>
        <div className="flex flex-wrap items-end gap-3">
          <PathInput
            testId="media-image-source"
            className="min-w-64 flex-1"
            label="Source Image"
            value={source}
            onChange={(text) => {
              changeSource("image", text);
            }}
            onSelect={() => {
              chooseSource("image");
            }}
            onEnter={canInspect ? () => void inspectImage() : undefined}
            mode="file"
            filters={[...fileFilterPresets.image]}
            placeholder="/home/user/Pictures/photo.png"
            dialogTitle="Select Image to Optimize"
          />
          <ActionButton
            testId="media-image-inspect"
            icon={ScanSearch}
            label="Inspect Image"
            running={false}
            disabled={!canInspect}
            onClick={() => void inspectImage()}
            tone="read"
          />
        </div>
        <ChoiceSelect
          testId="media-image-format"
          label="Target Format"
          choices={IMAGE_FORMATS}
          value={format}
          onChange={chooseImageFormat}
        />
        <RangeField
          testId="media-image-quality"
          label="Encoding Quality: "
          unit="%"
          value={quality}
          min={1}
          max={100}
          onChange={setQuality}
        />
        <div className="grid grid-cols-1 gap-3 @2xl:grid-cols-2">
          <PixelField
            testId="media-image-max-width"
            label="Max Width (Optional px)"
            value={maxWidth}
            onChange={setMaxWidth}
            placeholder="e.g. 1920"
          />
          <PixelField
            testId="media-image-max-height"
            label="Max Height (Optional px)"
            value={maxHeight}
            onChange={setMaxHeight}
            placeholder="e.g. 1080"
          />
        </div>
        <PathInput
          testId="media-image-destination"
          label="Destination File"
          value={destination}
          onChange={(text) => {
            changeDestination("image", text);
          }}
          mode="save"
          defaultName={saveName("image", format)}
          filters={[...fileFilterPresets.image]}
          placeholder="/home/user/Pictures/photo_optimized.webp"
          dialogTitle="Save Optimized Image As"
        />
        <div className="flex justify-end">
          <ActionButton
            testId="media-image-optimize"
            icon={Sparkles}
            label="Optimize & Save Image"
            busyLabel="Optimizing Image..."
            running={busy}
            disabled={busy}
            onClick={() => void optimizeImage()}
          />
        </div>
        {error !== null && <ErrorPanel testId="media-image-error" text={error} />}
      </section>
      <div className="flex min-w-0 flex-col gap-6">
        <FactCard
          testId="media-image-facts"
          title="Source Metadata"
          icon={ScanSearch}
          facts={
            inspection === null
              ? null
              : [
                  {
                    key: "dimensions",
                    label: "Dimensions",
                    value: `${String(inspection.width)} × ${String(inspection.height)} px`,
                  },
                  { key: "color", label: "Color Mode", value: inspection.color_type },
                  { key: "size", label: "File Size", value: byteText(inspection.size_bytes) },
                ]
          }
          emptyText='Enter a source path and click "Inspect" to view image dimensions and color format.'
        />
        {result !== null && (
          <FactCard
            testId="media-image-result"
            title="Optimization Succeeded"
            icon={CircleCheckBig}
            tone="success"
            facts={[
              { key: "input", label: "Input Size", value: byteText(inputSize(result)) },
              { key: "output", label: "Output Size", value: byteText(result.output_size_bytes) },
              { key: "saved", label: "Saved Space", value: reductionText(result) },
              { key: "time", label: "Processing Time", value: `${String(result.duration_ms)} ms` },
            ]}
          />
        )}
      </div>
    </div>
  );
}
