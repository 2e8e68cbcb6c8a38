// The File Inspector: the facts of one file and its three digests, asked for together, and a
// matcher that checks the file against a published checksum. The path may be pasted with
// quotes around it. What it holds stays while the program runs (inspectorStore); a failure is
// shown once, inline (the calls raise no toast).

import { FileSearch, ScanSearch, TriangleAlert } from "lucide-react";

import PathInput from "../../components/PathInput";
import { copyText } from "../../lib/clipboard";
import { hash_file, inspect_file, verify_checksum } from "../../lib/commands";
import { errorMessage } from "../../lib/ipc";
import { cleanPath } from "../../lib/paths";
import { useTransientMark } from "../../lib/transientMark";
import { useStoreField } from "../../lib/viewStore";
import ChecksumPanel, { type DigestName } from "./ChecksumPanel";
import InspectionFacts from "./InspectionFacts";
import { expectedVersion, inspectorStore, pathVersion } from "./inspectorStore";
import VerifyPanel from "./VerifyPanel";
import ActionButton from "../../components/ActionButton";

const COPIED_TICK_MS = 2_000;

export default function FileInspectorView() {
  const [path] = useStoreField(inspectorStore, "path");
  const [busy] = useStoreField(inspectorStore, "busy");
  const [inspection] = useStoreField(inspectorStore, "inspection");
  const [hashReport] = useStoreField(inspectorStore, "hashReport");
  const [expected] = useStoreField(inspectorStore, "expected");
  const [verification] = useStoreField(inspectorStore, "verification");
  const [verifying] = useStoreField(inspectorStore, "verifying");
  const [error] = useStoreField(inspectorStore, "error");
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
      <section className="flex items-start gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
        <div className="flex h-12 w-12 shrink-0 items-center justify-center rounded-2xl bg-sky-800 text-sky-300 shadow-clay">
          <FileSearch aria-hidden="true" className="h-6 w-6" />
        </div>
        <div>
          <h2 className="text-xl font-bold text-white">Deep File Inspector &amp; Multi-Hash Verification</h2>
          <p className="mt-1 text-sm text-slate-400">
            Analyze binary file headers with zero-trust magic byte detection, compute high-throughput cryptographic
            hashes (BLAKE3, SHA-256, SHA-512), and verify integrity against external checksums.
          </p>
        </div>
      </section>

      <section className="flex flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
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
            running={busy}
            disabled={busy || target === ""}
            onClick={() => void inspect()}
            className="flex items-center gap-2 rounded-xl bg-sky-600 px-5 py-2.5 text-sm font-semibold text-sky-50 disabled:opacity-60"
          />
        </div>
        {error !== null && (
          <p
            role="alert"
            data-testid="inspector-error"
            className="flex items-start gap-2 rounded-xl border border-rose-800 bg-rose-950 px-4 py-2.5 text-sm break-all text-rose-300"
          >
            <TriangleAlert aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
            {error}
          </p>
        )}
      </section>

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
