// A panel that looks at one device, image or backup: the path field, the button that runs the
// check, the check's error and, below, what it found. The path, busy flag and error live in
// recoveryStore under the check's name ("healthPath", "healthBusy", "healthError"); Enter in the
// field runs the check unless it is already running.

import type { ReactNode } from "react";

import ActionButton from "../../components/ActionButton";
import ErrorPanel from "../../components/ErrorPanel";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import { useStoreField } from "../../lib/viewStore";
import { recoveryStore } from "./recoveryStore";
import { ACTIONS, CHECK_PANELS, type CheckKind, PATH_FIELDS } from "./recoveryText";

interface CheckPanelProps {
  kind: CheckKind;
  run: () => Promise<void>;
  /** Shown above the path field. */
  intro?: ReactNode;
  className?: string;
  /** What the check found, below its error. */
  children?: ReactNode;
}

export default function CheckPanel({ kind, run, intro, className = "", children }: CheckPanelProps) {
  const [path, setPath] = useStoreField(recoveryStore, `${kind}Path`);
  const [busy] = useStoreField(recoveryStore, `${kind}Busy`);
  const [error] = useStoreField(recoveryStore, `${kind}Error`);
  return (
    <Panel testId={`recovery-${kind}-panel`} {...CHECK_PANELS[kind]} className={className}>
      {intro}
      <PathInput {...PATH_FIELDS[`${kind}Path`]} value={path} onChange={setPath} onEnter={busy ? undefined : () => void run()} />
      <div className="flex justify-end">
        <ActionButton {...ACTIONS[kind]} running={busy} disabled={busy} onClick={() => void run()} />
      </div>
      {error !== null && <ErrorPanel testId={`recovery-${kind}-error`} text={error} />}
      {children}
    </Panel>
  );
}
