// A path field with browse buttons and drops: the one way the operation views ask for a path.
// The owner holds the value. A dialog or a drop sets it (change action, then selection action);
// in the desktop shell a file dropped on the field gives its first path. Every PathInput on the
// screen receives every drop event of the window; only the one under the pointer reacts.
// Enter in the field runs the owner's `onEnter` (the field's primary action).

import { FileSearch, FolderOpen, Save, X } from "lucide-react";
import { useEffect, useEffectEvent, useLayoutEffect, useRef, useState } from "react";

import { select_file, select_folder, select_save_file } from "../lib/commands";
import { failureText, isDesktopShell } from "../lib/ipc";
import { runOnEnter } from "../lib/keys";
import type { DialogFilter } from "../lib/types";
import type { DragDropEvent, Position } from "../platform/webview";

export type PathInputMode = "file" | "folder" | "save";

export interface PathInputProps {
  value: string;
  onChange: (value: string) => void;
  /** Called after a dialog or a drop chose a path, right after `onChange`. */
  onSelect?: (value: string) => void;
  /** Run on Enter in the field; leave it out while the action cannot run. */
  onEnter?: (() => void) | undefined;
  mode?: PathInputMode;
  /** In "file" mode, adds a second button that picks a folder. */
  allowFolder?: boolean;
  filters?: DialogFilter[];
  defaultName?: string;
  /** The dialog's title; `title` is the alternative name, `dialogTitle` wins when both are given. */
  dialogTitle?: string;
  title?: string;
  label?: string;
  buttonLabel?: string;
  placeholder?: string;
  disabled?: boolean;
  className?: string;
  testId?: string;
}

const BUTTON_TEXT: Record<PathInputMode, string> = {
  folder: "Select Folder",
  save: "Save As...",
  // The file stays where it is: the program reads it on this machine and sends it nowhere.
  file: "Choose File",
};

const BUTTON_ICON = { folder: FolderOpen, save: Save, file: FileSearch } as const;

export default function PathInput({
  value,
  onChange,
  onSelect,
  onEnter,
  mode = "file",
  allowFolder = false,
  filters,
  defaultName,
  dialogTitle,
  title,
  label,
  buttonLabel,
  placeholder,
  disabled = false,
  className = "",
  testId = "path-input",
}: PathInputProps) {
  const rootRef = useRef<HTMLDivElement>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const [hovered, setHovered] = useState(false);
  const [dialogError, setDialogError] = useState<string | null>(null);

  const chosenTitle = dialogTitle ?? title;
  const buttonText = buttonLabel ?? BUTTON_TEXT[mode];
  const ButtonIcon = BUTTON_ICON[mode];
  const dragHover = hovered && !disabled;

  let fieldPlaceholder: string | undefined;
  if (dragHover) fieldPlaceholder = "Drop to use this path";
  else if (placeholder !== undefined) {
    fieldPlaceholder = `${placeholder}  (or drag a ${mode === "folder" ? "folder" : "file"} here)`;
  }

  const choose = (path: string) => {
    setDialogError(null);
    onChange(path);
    onSelect?.(path);
  };

  const browse = async () => {
    if (disabled) return;
    try {
      let path: string | null;
      if (mode === "folder") path = await select_folder(chosenTitle ?? "Select Directory");
      else if (mode === "save") {
        path = await select_save_file({ title: chosenTitle ?? "Select Save Destination", defaultName, filters });
      } else path = await select_file({ title: chosenTitle ?? "Select File", filters });
      if (path !== null) choose(path);
    } catch (error) {
      console.error("Browse dialog error:", error);
      setDialogError(failureText(error));
    }
  };

  const browseFolder = async () => {
    if (disabled) return;
    try {
      const path = await select_folder(chosenTitle ?? "Select Folder");
      if (path !== null) choose(path);
    } catch (error) {
      console.error("Browse folder error:", error);
      setDialogError(failureText(error));
    }
  };

  const pointerInside = (position: Position): boolean => {
    const element = rootRef.current;
    if (element === null) return false;
    const ratio = window.devicePixelRatio || 1;
    const x = position.x / ratio;
    const y = position.y / ratio;
    const box = element.getBoundingClientRect();
    return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
  };

  const onDragEvent = useEffectEvent((event: DragDropEvent) => {
    switch (event.type) {
      case "enter":
      case "over":
        setHovered(pointerInside(event.position));
        break;
      case "leave":
        setHovered(false);
        break;
      case "drop": {
        setHovered(false);
        const first = event.paths[0];
        if (pointerInside(event.position) && first !== undefined) {
          onChange(first);
          onSelect?.(first);
        }
        break;
      }
    }
  });

  // A path longer than the field shows its end, where the file's own name is, unless the user
  // is editing it (then the caret decides what is in view).
  const showEnd = () => {
    const field = fieldRef.current;
    if (field !== null && document.activeElement !== field) field.scrollLeft = field.scrollWidth;
  };
  useLayoutEffect(showEnd, [value]);

  useEffect(() => {
    if (disabled || !isDesktopShell()) return;
    let live = true;
    let stop: (() => void) | null = null;
    void (async () => {
      try {
        const { onDragDropEvent } = await import("../platform/webview");
        const unlisten = await onDragDropEvent((event) => {
          onDragEvent(event);
        });
        // Gone (or disabled) before the subscription was made: drop it at once.
        if (live) stop = unlisten;
        else unlisten();
      } catch (error) {
        console.warn("Drag-drop listener unavailable:", error);
      }
    })();
    return () => {
      live = false;
      stop?.();
    };
  }, [disabled]);

  return (
    <div ref={rootRef} data-testid={testId} className={`flex flex-col gap-1.5 ${className}`}>
      {label !== undefined && (
        <span className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">{label}</span>
      )}
      <div
        className={`flex flex-wrap items-stretch gap-2 rounded-xl ${
          dragHover ? "ring-2 ring-sky-500 ring-offset-2 ring-offset-slate-950" : ""
        }`}
      >
        {/* The field keeps room for a path (300 px and more): in a narrow card the buttons go below it. */}
        <div className="relative min-w-[min(19rem,100%)] flex-[1_1_19rem]">
          <input
            ref={fieldRef}
            type="text"
            data-testid={`${testId}-field`}
            value={value}
            disabled={disabled}
            placeholder={fieldPlaceholder}
            aria-label={label ?? placeholder ?? buttonText}
            onChange={(event) => {
              onChange(event.target.value);
            }}
            onKeyDown={runOnEnter(onEnter)}
            onBlur={() => {
              // The engine may put the start back in view as the focus leaves: after that.
              requestAnimationFrame(showEnd);
            }}
            className="w-full rounded-xl border border-slate-700 bg-porcelain py-2 pr-9 pl-3 font-mono text-sm text-slate-100 disabled:opacity-60"
          />
          {value !== "" && !disabled && (
            <button
              type="button"
              data-testid={`${testId}-clear`}
              title="Clear path"
              aria-label="Clear path"
              onClick={() => {
                onChange("");
              }}
              className="absolute top-1/2 right-2 -translate-y-1/2 rounded-full p-1 text-slate-500 hover:text-slate-200"
            >
              <X aria-hidden="true" className="h-3.5 w-3.5" />
            </button>
          )}
        </div>
        <button
          type="button"
          data-testid={`${testId}-browse`}
          disabled={disabled}
          title={`${buttonText} from this PC`}
          onClick={() => void browse()}
          className="flex shrink-0 items-center gap-2 rounded-xl bg-sky-600 px-3 py-2 text-sm font-semibold text-sky-50 disabled:opacity-60"
        >
          <ButtonIcon aria-hidden="true" className="h-4 w-4" />
          {buttonText}
        </button>
        {mode === "file" && allowFolder && (
          <button
            type="button"
            data-testid={`${testId}-browse-folder`}
            disabled={disabled}
            title="Select Folder from this PC"
            onClick={() => void browseFolder()}
            className="flex shrink-0 items-center gap-2 rounded-xl bg-blue-600 px-3 py-2 text-sm font-semibold text-blue-200 disabled:opacity-60"
          >
            <FolderOpen aria-hidden="true" className="h-4 w-4" />
            Select Folder
          </button>
        )}
      </div>
      {dialogError !== null && (
        <p role="alert" data-testid={`${testId}-error`} className="text-xs break-all text-rose-400">
          {`Could not open file dialog: ${dialogError}`}
        </p>
      )}
    </div>
  );
}
