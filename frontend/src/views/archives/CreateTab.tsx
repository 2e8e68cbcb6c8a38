// The "Create Archive" tab: the files and folders to pack, the format, the compression level and
// the output file. The page owns all of the state. Enter in the item field adds the typed item,
// in the output field creates the archive.

import { FolderPlus, Plus, Trash2 } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import ChoiceSelect, { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import ResultCard from "../../components/ResultCard";
import { ACTIONS, ARCHIVE_FORMATS, type ArchiveFormat, FIELDS, compressionLevelLabel } from "./archiveText";

interface CreateTabProps {
  itemInput: string;
  onItemInputChange: (text: string) => void;
  onItemChosen: (path: string) => void;
  onAddOrBrowse: () => void;
  onBrowseFolder: () => void;
  items: readonly string[];
  onRemove: (index: number) => void;
  format: ArchiveFormat;
  onFormatChange: (format: ArchiveFormat) => void;
  level: number;
  onLevelChange: (level: number) => void;
  outputPath: string;
  onOutputChange: (text: string) => void;
  creating: boolean;
  onCreate: () => void;
  creationText: string | null;
}

export default function CreateTab({
  itemInput,
  onItemInputChange,
  onItemChosen,
  onAddOrBrowse,
  onBrowseFolder,
  items,
  onRemove,
  format,
  onFormatChange,
  level,
  onLevelChange,
  outputPath,
  onOutputChange,
  creating,
  onCreate,
  creationText,
}: CreateTabProps) {
  const typed = itemInput.trim() !== "";
  const canCreate = !creating && items.length > 0 && outputPath.trim() !== "";
  return (
    <div data-testid="archives-create-tab" className="flex flex-col gap-6">
      <Panel title="1. Add Files & Folders to Archive">
        <PathInput
          {...FIELDS.item}
          value={itemInput}
          onChange={onItemInputChange}
          onSelect={onItemChosen}
          onEnter={typed ? onAddOrBrowse : undefined}
        />
        <div className="flex flex-wrap justify-end gap-2">
          <button
            type="button"
            data-testid="archives-add"
            title="Browse files or add the entered path"
            onClick={onAddOrBrowse}
            className="flex items-center gap-2 rounded-xl bg-sky-600 px-4 py-2.5 text-sm font-semibold text-sky-50"
          >
            <Plus aria-hidden="true" className="h-4 w-4" />
            {typed ? "Add Item" : "Browse / Add Item"}
          </button>
          <button
            type="button"
            data-testid="archives-browse-folder"
            title="Browse and add an entire directory"
            onClick={onBrowseFolder}
            className="flex items-center gap-2 rounded-xl border border-slate-700 bg-porcelain px-4 py-2.5 text-sm font-semibold text-slate-200"
          >
            <FolderPlus aria-hidden="true" className="h-4 w-4 text-amber-400" />
            + Browse Folder
          </button>
        </div>
        {items.length > 0 && (
          <ul data-testid="archives-items" className="flex flex-col gap-2">
            {items.map((item, index) => (
              <li
                key={item}
                data-testid="archives-item-row"
                data-path={item}
                className="flex items-center gap-3 rounded-xl border border-slate-800 bg-porcelain px-3 py-2"
              >
                <span className="min-w-0 flex-1 font-mono text-xs break-all text-slate-200">{item}</span>
                <button
                  type="button"
                  data-testid="archives-item-remove"
                  title="Remove"
                  aria-label="Remove"
                  onClick={() => {
                    onRemove(index);
                  }}
                  className="shrink-0 rounded-full p-1 text-slate-500 hover:text-rose-400"
                >
                  <Trash2 aria-hidden="true" className="h-4 w-4" />
                </button>
              </li>
            ))}
          </ul>
        )}
      </Panel>

      <Panel>
        <div className="grid gap-6 md:grid-cols-2">
          <ChoiceSelect
            testId="archives-format"
            label="Archive Format"
            value={format}
            onChange={onFormatChange}
            choices={ARCHIVE_FORMATS}
          />
          <label className="flex flex-col gap-1.5">
            <span className="flex items-center justify-between">
              <span className={FIELD_LABEL_CLASS}>Compression Level</span>
              <span data-testid="archives-level-label" className="font-mono text-xs text-sky-300">
                {compressionLevelLabel(level)}
              </span>
            </span>
            <input
              type="range"
              data-testid="archives-level"
              min={0}
              max={9}
              step={1}
              value={level}
              onChange={(event) => {
                onLevelChange(Number(event.target.value));
              }}
              className="mt-2 w-full accent-sky-500"
            />
          </label>
          <PathInput
            {...FIELDS.output}
            className="md:col-span-2"
            value={outputPath}
            onChange={onOutputChange}
            onEnter={canCreate ? onCreate : undefined}
            defaultName={`archive.${format}`}
          />
          <div className="flex justify-end md:col-span-2">
            <ActionButton {...ACTIONS.create} running={creating} disabled={!canCreate} onClick={onCreate} />
          </div>
          {creationText !== null && (
            <ResultCard testId="archives-create-result" title={creationText} className="break-all md:col-span-2" />
          )}
        </div>
      </Panel>
    </div>
  );
}
