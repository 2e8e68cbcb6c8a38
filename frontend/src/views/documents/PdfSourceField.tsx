// The PDF Suite's source field: the inspect, split and rotate panels share one source, so the
// file inspected is the one split or rotated. A choice by dialog or drop proposes the outputs
// that follow it.

import PathInput from "../../components/PathInput";
import { useStoreField } from "../../lib/viewStore";
import { documentsStore } from "./documentsStore";
import { changeSource, chooseSource } from "./pdfActions";
import type { PDF_FIELDS } from "./pdfText";

interface PdfSourceFieldProps {
  field: (typeof PDF_FIELDS)["inspectSource" | "splitSource" | "rotateSource"];
  onEnter: (() => void) | undefined;
  className?: string;
}

export default function PdfSourceField({ field, onEnter, className = "" }: PdfSourceFieldProps) {
  const [source] = useStoreField(documentsStore, "source");
  return (
    <PathInput
      {...field}
      className={className}
      value={source}
      onChange={changeSource}
      onSelect={chooseSource}
      onEnter={onEnter}
    />
  );
}
