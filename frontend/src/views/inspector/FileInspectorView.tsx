// The File Inspector: the facts of one file and its three digests, asked for together, and a
// matcher that checks the file against a published checksum. The path may be pasted with
// quotes around it. What it holds stays while the program runs (inspectorStore); a failure is
// shown once, inline (the calls raise no toast).

import { FileSearch, ScanSearch } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import ErrorPanel from "../../components/ErrorPanel";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import { copyText } from "../../lib/clipboard";
import { hash_file, inspect_file, verify_checksum } from "../../lib/commands";
import { errorMessage } from "../../lib/ipc";
import { cleanPath } from "../../lib/paths";
import { useTransientMark } from "../../lib/transientMark";
import { useStoreValue } from "../../lib/viewStore";
import ViewHeader from "../../components/ViewHeader";
import ChecksumPanel, { type DigestName } from "./ChecksumPanel";
import InspectionFacts from "./InspectionFacts";
import { expectedVersion, inspectorStore, pathVersion } from "./inspectorStore";
import VerifyPanel from "./VerifyPanel";

const COPIED_TICK_MS = 2_000;

export default function FileInspectorView() {
  const { path, busy, inspection, hashReport, expected, verification, verifying, error } = useStoreValue(
    inspectorStore,
    (state) => state,
  );
  // Only the copy tick belongs to this view's life; everything else is in the store.
  const [copied, showCopied] = useTransientMark<DigestName>(COPIED_TICK_MS);

  const target = cleanPath(path);

  const changePath = (text: string) => {
    pathVersion.next();
    inspectorStore.set({ path: text, inspection: null, hashReport: null, error: null, verification: null });
  };

  const inspect = async () => {
    const asked = pathVersion.current();
    if (target === "" || inspectorStore.get().busy) return;
    inspectorStore.set({ busy: true, error: null, verification: null });
    // Both answers are awaited so that the message shown does not depend on which call fails
    // first: the inspection's failure names the path, so it is the one shown.
    const [facts, digests] = await Promise.allSettled([
      inspect_file(target, { quiet: true }),
      hash_file(target, { quiet: true }),
    ]);
    if (pathVersion.isNewest(asked)) {
      if (facts.status === "rejected") inspectorStore.set({ error: errorMessage(facts.reason) });
      else if (digests.status === "rejected") inspectorStore.set({ error: errorMessage(digests.reason) });
      else inspectorStore.set({ inspection: facts.value, hashReport: digests.value });
    }
    inspectorStore.set({ busy: false });
  };

  const verify = async () => {
    const wanted = expected.trim();
    if (wanted === "" || target === "") return;
    const asked = pathVersion.current();
    const askedText = expectedVersion.current();
    const current = () => pathVersion.isNewest(asked);
    inspectorStore.set({ verifying: true, error: null, verification: null });
    try {
      const answer = await verify_checksum(target, wanted, { quiet: true });
      if (current() && expectedVersion.isNewest(askedText)) inspectorStore.set({ verification: answer === true });
    } catch (failure) {
      if (current()) inspectorStore.set({ error: errorMessage(failure) });
    } finally {
      inspectorStore.set({ verifying: false });
    }
  };

  const copyDigest = async (name: DigestName, digest: string) => {
    if (await copyText(digest)) showCopied(name);
  };

  return (
    <div data-testid="view-inspector" className="mx-auto flex max-w-5xl flex-col gap-6 pb-12">
      <ViewHeader
        grow
        tone="sky"
        icon={FileSearch}
        title="Deep File Inspector & Multi-Hash Verification"
        description="Analyze binary file headers with zero-trust magic byte detection, compute high-throughput cryptographic hashes (BLAKE3, SHA-256, SHA-512), and verify integrity against external checksums."
      />

      <Panel>
        <PathInput
          testId="inspector-path"
          value={path}
          onChange={changePath}
          onEnter={busy || target === "" ? undefined : () => void inspect()}
          mode="file"
          placeholder="Enter or browse absolute file path (e.g. /home/user/Downloads/archive.zip)..."
          dialogTitle="Select File to Inspect"
        />
        <div className="flex justify-end">
          <ActionButton
            testId="inspector-inspect"
            icon={ScanSearch}
            label="Inspect File"
            tone="read"
            running={busy}
            disabled={busy || target === ""}
            onClick={() => void inspect()}
          />
        </div>
        {error !== null && <ErrorPanel testId="inspector-error" text={error} />}
      </Panel>

      {inspection !== null && <InspectionFacts inspection={inspection} />}
      {hashReport !== null && (
        <ChecksumPanel
          report={hashReport}
          copied={copied}
          onCopy={(name, digest) => void copyDigest(name, digest)}
        />
      )}

      <VerifyPanel
        expected={expected}
        onExpectedChange={(text) => {
          expectedVersion.next();
          inspectorStore.set({ expected: text, verification: null });
        }}
        pathGiven={target !== ""}
        verification={verification}
        verifying={verifying}
        onVerify={() => void verify()}
      />
    </div>
  );
}
