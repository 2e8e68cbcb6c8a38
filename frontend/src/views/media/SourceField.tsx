// A tab's source path, and in the tabs that inspect their source the button beside it. A dialog
// or a drop that chose the source proposes the destination at once; typing does after a pause.

import { ScanSearch } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import PathInput from "../../components/PathInput";
import { cleanPath } from "../../lib/paths";
import type { DialogFilter } from "../../lib/types";
import { useStoreField } from "../../lib/viewStore";
import { changeSource, chooseSource } from "./mediaActions";
import { mediaStore } from "./mediaStore";
import { INSPECT_LABELS, type MediaKind, SOURCE_FIELDS } from "./mediaText";

interface SourceFieldProps {
  kind: MediaKind;
  filters: DialogFilter[];
  /** The inspection, in the tabs that have one. */
  inspect?: (() => Promise<void>) | undefined;
}

export default function SourceField({ kind, filters, inspect }: SourceFieldProps) {
  const [source] = useStoreField(mediaStore, `${kind}Source`);
  const [busy] = useStoreField(mediaStore, `${kind}Busy`);

  const canInspect = !busy && cleanPath(source) !== "";
  const inspectLabel = INSPECT_LABELS[kind];
  const field = (
    <PathInput
      testId={`media-${kind}-source`}
      className={inspect === undefined ? "" : "min-w-64 flex-1"}
      {...SOURCE_FIELDS[kind]}
      value={source}
      onChange={(text) => {
        changeSource(kind, text);
      }}
      onSelect={() => {
        chooseSource(kind);
      }}
      onEnter={inspect !== undefined && canInspect ? () => void inspect() : undefined}
      mode="file"
      filters={filters}
    />
  );
  if (inspect === undefined || inspectLabel === undefined) return field;
  return (
    <div className="flex flex-wrap items-end gap-3">
      {field}
      <ActionButton
        testId={`media-${kind}-inspect`}
        icon={ScanSearch}
        label={inspectLabel}
        running={false}
        disabled={!canInspect}
        onClick={() => void inspect()}
        tone="read"
      />
    </div>
  );
}
