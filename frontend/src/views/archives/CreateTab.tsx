// The "Create Archive" tab: the files and folders to pack, the format, the compression level and
// the output file. Enter in the item field adds the typed item, in the output field creates the
// archive.

import { Trash2 } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import ChoiceSelect, { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import ResultCard from "../../components/ResultCard";
import { addOrBrowse, addTypedItem, browseFolder, changeFormat, create, removeItem } from "./archivesActions";
import { archivesStore, useArchivesState } from "./archivesStore";
import { ACTIONS, FIELDS, FORMAT_CHOICE, compressionLevelLabel, resultText } from "./archiveText";

const onAddOrBrowse = () => void addOrBrowse();
const onBrowseFolder = () => void browseFolder();
const onCreate = () => void create();
const setItemInput = (itemInput: string) => {
  archivesStore.set({ itemInput });
};
const setOutputPath = (outputPath: string) => {
  archivesStore.set({ outputPath });
};

export default function CreateTab() {
  const { itemInput, items, format, level, outputPath, creating, creation } = useArchivesState();
  const typed = itemInput.trim() !== "";
  const canCreate = !creating && items.length > 0 && outputPath.trim() !== "";
  return (
    <div data-testid="archives-create-tab" className="flex flex-col gap-6">
      <Panel title="1. Add Files & Folders to Archive">
        <PathInput
          {...FIELDS.item}
          value={itemInput}
          onChange={setItemInput}
          onSelect={addTypedItem}
          onEnter={typed ? onAddOrBrowse : undefined}
        />
        <div className="flex flex-wrap justify-end gap-2">
          <ActionButton
            {...ACTIONS.add}
            label={typed ? "Add Item" : ACTIONS.add.label}
            running={false}
            disabled={false}
            onClick={onAddOrBrowse}
          />
          <ActionButton {...ACTIONS.addFolder} running={false} disabled={false} onClick={onBrowseFolder} />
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
                    removeItem(index);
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
          <ChoiceSelect {...FORMAT_CHOICE} value={format} onChange={changeFormat} />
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
                archivesStore.set({ level: Number(event.target.value) });
              }}
              className="mt-2 w-full accent-sky-500"
            />
          </label>
          <PathInput
            {...FIELDS.output}
            className="md:col-span-2"
            value={outputPath}
            onChange={setOutputPath}
            onEnter={canCreate ? onCreate : undefined}
            defaultName={`archive.${format}`}
          />
          <div className="flex justify-end md:col-span-2">
            <ActionButton {...ACTIONS.create} running={creating} disabled={!canCreate} onClick={onCreate} />
          </div>
          {creation !== null && (
            <ResultCard
              testId="archives-create-result"
              title={resultText("Archive created successfully! Packed", creation)}
              className="break-all md:col-span-2"
            />
          )}
        </div>
      </Panel>
    </div>
  );
}
