// The Duplicate Finder: scan a folder for byte-identical files, review the groups (which file to
// keep, which to dispose of), dispose of the selection and export the groups as edited to a JSON
// audit report. The working groups are a copy of the scan's. What the view holds stays while
// the program runs (duplicatesStore), so a scan or a disposal answered while the view was away
// is shown on return.

import { CopyCheck } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import ErrorPanel from "../../components/ErrorPanel";
import OptionRow from "../../components/OptionRow";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import ViewHeader from "../../components/ViewHeader";
import VirtualList from "../../components/VirtualList";
import { dispose_duplicates, export_duplicate_report, scan_duplicates, select_save_file } from "../../lib/commands";
import { formatCount } from "../../lib/format";
import { errorMessage, failureText } from "../../lib/ipc";
import { runOnEnter } from "../../lib/keys";
import { mayReplaceFile } from "../../lib/replaceGuard";
import type { DuplicateGroup } from "../../lib/types";
import { useStoreField } from "../../lib/viewStore";
import DisposalPanel from "./DisposalPanel";
import DisposalReportPanel from "./DisposalReportPanel";
import DuplicateGroupCard from "./DuplicateGroupCard";
import {
  applyDisposal,
  copyGroups,
  defaultReportName,
  deselectAll,
  disposalAction,
  emptyScanMessage,
  expectedFilesOf,
  minSizeBytes,
  minSizeKilobytes,
  type ScanSettings,
  selectAllDuplicates,
  selectedFiles,
  setOriginal,
  toggleSelection,
} from "./duplicateEdits";
import { duplicatesStore } from "./duplicatesStore";
import { DUPLICATE_BUTTONS, DUPLICATE_FIELDS } from "./duplicatesText";
import { estimatedCardHeight } from "./groupHeights";
import NoticeLine from "./NoticeLine";
import ScanTotals from "./ScanTotals";

const BUTTON_FRAME = "flex items-center gap-2 rounded-xl py-2.5 text-sm font-semibold disabled:opacity-60";

export default function DuplicateFinderView() {
  const [folder, setFolder] = useStoreField(duplicatesStore, "folder");
  const [recursive, setRecursive] = useStoreField(duplicatesStore, "recursive");
  const [minSize, setMinSize] = useStoreField(duplicatesStore, "minSize");
  const [scanReport, setScanReport] = useStoreField(duplicatesStore, "scanReport");
  const [scanSettings, setScanSettings] = useStoreField(duplicatesStore, "scanSettings");
  const [scanRoot, setScanRoot] = useStoreField(duplicatesStore, "scanRoot");
  const [scanningRoot, setScanningRoot] = useStoreField(duplicatesStore, "scanningRoot");
  const [groups, setGroups] = useStoreField(duplicatesStore, "groups");
  const [mode, setMode] = useStoreField(duplicatesStore, "mode");
  const [stagingDir, setStagingDir] = useStoreField(duplicatesStore, "stagingDir");
  const [confirmPending, setConfirmPending] = useStoreField(duplicatesStore, "confirmPending");
  const [disposalReport, setDisposalReport] = useStoreField(duplicatesStore, "disposalReport");
  const [notice, setNotice] = useStoreField(duplicatesStore, "notice");
  const [error, setError] = useStoreField(duplicatesStore, "error");
  const [scanning, setScanning] = useStoreField(duplicatesStore, "scanning");
  const [disposing, setDisposing] = useStoreField(duplicatesStore, "disposing");
  const [exporting, setExporting] = useStoreField(duplicatesStore, "exporting");

  const selection = selectedFiles(groups);

  // Every edit of the groups withdraws a pending permanent-delete confirmation.
  const edit = (change: (current: DuplicateGroup[]) => DuplicateGroup[]) => {
    setConfirmPending(false);
    setGroups(change);
  };

  const scan = async () => {
    const root = folder.trim();
    if (root === "" || duplicatesStore.get().scanning) return;
    const settings: ScanSettings = { kilobytes: minSizeKilobytes(minSize), recursive };
    setError(null);
    setDisposalReport(null);
    setNotice(null);
    setConfirmPending(false);
    setScanningRoot(root);
    setScanning(true);
    try {
      const report = await scan_duplicates(root, recursive, minSizeBytes(minSize));
      setScanReport(report);
      setScanSettings(settings);
      setScanRoot(root);
      setGroups(copyGroups(Array.isArray(report.duplicate_groups) ? report.duplicate_groups : []));
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setScanning(false);
    }
  };

  const clean = async (confirmed: boolean) => {
    if (duplicatesStore.get().disposing) return;
    const { paths } = selection;
    if (paths.length === 0) {
      setNotice({ kind: "error", text: "No duplicate files are currently selected for disposal." });
      return;
    }
    if (mode === "stage" && stagingDir.trim() === "") {
      setNotice({ kind: "error", text: "Select a staging destination directory before moving files." });
      return;
    }
    if (mode === "delete" && !confirmed) {
      setConfirmPending(true);
      return;
    }
    setError(null);
    setNotice(null);
    setDisposing(true);
    try {
      const report = await dispose_duplicates(paths, disposalAction(mode, stagingDir), expectedFilesOf(groups, paths));
      setConfirmPending(false);
      setDisposalReport(report);
      setGroups((current) => applyDisposal(current, paths, report));
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setDisposing(false);
    }
  };

  const exportReport = async () => {
    if (scanReport === null || duplicatesStore.get().exporting) return;
    setExporting(true);
    try {
      const destination = await select_save_file({
        title: "Save Duplicate Audit Report As",
        defaultName: defaultReportName(),
        filters: [
          { name: "JSON Report", extensions: ["json"] },
          { name: "All Files", extensions: ["*"] },
        ],
      });
      if (destination === null || !(await mayReplaceFile(destination))) {
        setNotice({ kind: "info", text: "Export cancelled — no file was written." });
        return;
      }
      const written = await export_duplicate_report(destination, groups, scanRoot === "" ? null : scanRoot);
      setNotice({ kind: "success", text: `Audit report saved (${formatCount(written)} bytes): ${destination}` });
    } catch (failure) {
      setNotice({ kind: "error", text: `Export failed: ${failureText(failure)}` });
    } finally {
      setExporting(false);
    }
  };

  const scanOnEnter = scanning || folder.trim() === "" ? undefined : () => void scan();

  return (
    <div data-testid="view-duplicates" className="mx-auto flex max-w-6xl flex-col gap-6 pb-12">
      <ViewHeader
        icon={CopyCheck}
        tone="indigo"
        title="Cryptographic Duplicate File Finder"
        description="Eliminate duplicate clutter with 100% precision. Uses our 3-stage elimination pipeline (Exact Size Matching → 4KB BLAKE3 Prefix → Full Cryptographic Hash) to ensure zero false positives."
      />

      <Panel>
        <PathInput {...DUPLICATE_FIELDS.scan} value={folder} onChange={setFolder} onEnter={scanOnEnter} />
        <div className="flex flex-wrap items-center justify-between gap-4">
          <div className="flex flex-wrap items-center gap-5 text-sm text-slate-300">
            <OptionRow testId="duplicates-recursive" checked={recursive} onChange={setRecursive}>
              Include Subdirectories (Recursive)
            </OptionRow>
            <label className="flex items-center gap-2">
              Min Size:
              <input
                type="number"
                data-testid="duplicates-min-size"
                min={0}
                step="any"
                value={minSize}
                onChange={(event) => {
                  setMinSize(event.target.value);
                }}
                onKeyDown={runOnEnter(scanOnEnter)}
                className="w-24 rounded-xl border border-slate-700 bg-porcelain px-2 py-1.5 font-mono text-sm text-slate-100"
              />
              KB
            </label>
          </div>
          <div className="flex flex-wrap gap-2">
            <ActionButton
              {...DUPLICATE_BUTTONS.export}
              running={exporting}
              disabled={scanReport === null || exporting}
              onClick={() => void exportReport()}
              className={`${BUTTON_FRAME} border border-slate-700 bg-porcelain px-4 text-slate-200`}
            />
            <ActionButton
              {...DUPLICATE_BUTTONS.scan}
              running={scanning}
              disabled={scanning || folder.trim() === ""}
              onClick={() => void scan()}
              className={`${BUTTON_FRAME} bg-sky-600 px-5 text-sky-50`}
            />
          </div>
        </div>
        {error !== null && <ErrorPanel testId="duplicates-error" text={error} />}
        {notice !== null && <NoticeLine kind={notice.kind} text={notice.text} />}
      </Panel>

      {scanning && (
        <p data-testid="duplicates-scanning" role="status" className="text-sm font-semibold text-sky-300">
          {scanReport === null
            ? `Scanning ${scanningRoot}...`
            : `Scanning ${scanningRoot}... The totals below are from the previous scan of ${scanRoot}.`}
        </p>
      )}
      {scanReport !== null && (
        <div data-testid="duplicates-totals-frame" data-stale={scanning ? "true" : "false"}>
          <ScanTotals report={scanReport} groups={groups} />
        </div>
      )}

      {scanReport !== null && groups.length > 0 && (
        <DisposalPanel
          mode={mode}
          onModeChange={(next) => {
            setMode(next);
            setConfirmPending(false);
          }}
          stagingDir={stagingDir}
          onStagingDirChange={setStagingDir}
          selection={selection}
          disposing={disposing}
          confirmPending={confirmPending}
          onClean={() => void clean(false)}
          onConfirm={() => void clean(true)}
          onCancelConfirm={() => {
            setConfirmPending(false);
          }}
          onSelectAll={() => {
            edit(selectAllDuplicates);
          }}
          onDeselectAll={() => {
            edit(deselectAll);
          }}
        />
      )}

      {disposalReport !== null && <DisposalReportPanel report={disposalReport} />}

      {scanReport !== null && groups.length === 0 && (
        <p
          data-testid="duplicates-empty"
          className="rounded-2xl border border-slate-800 bg-slate-900/60 p-6 text-center text-sm text-slate-400"
        >
          {emptyScanMessage(scanReport.total_files_scanned, scanSettings)}
        </p>
      )}

      {groups.length > 0 && (
        <VirtualList
          testId="duplicates-groups"
          count={groups.length}
          itemKey={(groupIndex) => `${groups[groupIndex]?.group_id ?? ""}\u0000${String(groupIndex)}`}
          estimateHeight={(groupIndex) => estimatedCardHeight(groups[groupIndex]?.files.length ?? 0)}
          gap={16}
          renderItem={(groupIndex) => {
            const group = groups[groupIndex];
            if (group === undefined) return null;
            return (
              <DuplicateGroupCard
                group={group}
                position={groupIndex + 1}
                onToggle={(fileIndex) => {
                  edit((current) => toggleSelection(current, groupIndex, fileIndex));
                }}
                onSetOriginal={(fileIndex) => {
                  edit((current) => setOriginal(current, groupIndex, fileIndex));
                }}
              />
            );
          }}
        />
      )}
    </div>
  );
}
