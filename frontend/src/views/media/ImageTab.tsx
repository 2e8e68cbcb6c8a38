// "Native Image Optimizer": one image inspected (its dimensions, colour mode and size) and
// re-encoded into another format, optionally scaled down to fit a maximum width and height.

import { ScanSearch } from "lucide-react";

import ChoiceSelect from "../../components/ChoiceSelect";
import TextField from "../../components/TextField";
import { useStoreField } from "../../lib/viewStore";
import FactCard from "./FactCard";
import { chooseImageFormat } from "./mediaActions";
import { mediaStore } from "./mediaStore";
import { IMAGE_SETTINGS, imageFacts, imageResultFacts, outputIsLarger, pixelsTyped } from "./mediaText";
import MediaTabLayout from "./MediaTabLayout";
import RangeField from "./RangeField";

export default function ImageTab() {
  const [format] = useStoreField(mediaStore, "imageFormat");
  const [quality, setQuality] = useStoreField(mediaStore, "quality");
  const [maxWidth, setMaxWidth] = useStoreField(mediaStore, "maxWidth");
  const [maxHeight, setMaxHeight] = useStoreField(mediaStore, "maxHeight");
  const [inspection] = useStoreField(mediaStore, "imageInspection");
  const [result] = useStoreField(mediaStore, "imageResult");

  const cards = (
    <>
      <FactCard
        testId="media-image-facts"
        title="Source Metadata"
        icon={ScanSearch}
        facts={inspection === null ? null : imageFacts(inspection)}
        emptyText='Enter a source path and click "Inspect" to view image dimensions and color format.'
      />
      {result !== null && (
        <FactCard
          testId="media-image-result"
          title={outputIsLarger(result) ? "Output Larger Than Source" : "Optimization Succeeded"}
          tone={outputIsLarger(result) ? "info" : "success"}
          facts={imageResultFacts(result)}
        />
      )}
    </>
  );
  return (
    <MediaTabLayout kind="image" cards={cards}>
      <ChoiceSelect {...IMAGE_SETTINGS.format} value={format} onChange={chooseImageFormat} />
      <RangeField {...IMAGE_SETTINGS.quality} value={quality} onChange={setQuality} />
      {/* Optional limits: empty means "absent"; the boxes keep digits only, without leading zeros. */}
      <div className="grid grid-cols-1 gap-3 @2xl:grid-cols-2">
        <TextField {...IMAGE_SETTINGS.maxWidth} value={maxWidth} onChange={(text) => setMaxWidth(pixelsTyped(text))} digits />
        <TextField {...IMAGE_SETTINGS.maxHeight} value={maxHeight} onChange={(text) => setMaxHeight(pixelsTyped(text))} digits />
      </div>
    </MediaTabLayout>
  );
}
