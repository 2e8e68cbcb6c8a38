// The File Inspector: the facts of one file and its three digests, asked for together, and a
// matcher that checks the file against a published checksum. Nothing here outlives the page.

import { FileSearch, ScanSearch, TriangleAlert } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import PathInput from "../../components/PathInput";
import { copyToClipboard } from "../../lib/clipboard";
import { hash_file, inspect_file, verify_checksum } from "../../lib/commands";
import { errorMessage } from "../../lib/ipc";
import type { FileInspection, HashReport } from "../../lib/types";
import ChecksumPanel, { type DigestName } from "./ChecksumPanel";
import InspectionFacts from "./InspectionFacts";
import VerifyPanel from "./VerifyPanel";

const COPIED_TICK_MS = 2_000;

export default function FileInspectorView() {
  const [path, setPath] = useState("");
  const [busy, setBusy] = useState(false);
  const [inspection, setInspection] = useState<FileInspection | null>(null);
  const [hashReport, setHashReport] = useState<HashReport | null>(null);
  const [expected, setExpected] = useState("");
  const [verification, setVerification] = useState<boolean | null>(null);
  const [verifying, setVerifying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState<DigestName | null>(null);

  // Answers that arrive after the view was left must not touch its state, and answers for a
  // path that has been changed since must not show under the new one.
  const live = useRef(true);
  const generation = useRef(0);
  const verifyGeneration = useRef(0);
  const copyTimer = useRef<number | null>(null);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (copyTimer.current !== null) window.clearTimeout(copyTimer.current);
    };
  }, []);

  const current = (asked: number) => live.current && generation.current === asked;

  const changePath = (text: string) => {
    generation.current += 1;
    setPath(text);
    setInspection(null);
    setHashReport(null);
    setError(null);
    setVerification(null);
  };

  const inspect = async () => {
    const target = path.trim();
    if (target === "" || busy) return;
    const asked = generation.current;
    setBusy(true);
    setError(null);
    setVerification(null);
    try {
      const [facts, digests] = await Promise.all([inspect_file(target), hash_file(target)]);
      if (!current(asked)) return;
      setInspection(facts);
      setHashReport(digests);
    } catch (failure) {
      if (current(asked)) setError(errorMessage(failure));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const verify = async () => {
    const wanted = expected.trim();
    if (wanted === "") return;
    const asked = generation.current;
    const askedText = verifyGeneration.current;
    setVerifying(true);
    setError(null);
    setVerification(null);
    try {
      const answer = await verify_checksum(path.trim(), wanted);
      if (current(asked) && verifyGeneration.current === askedText) setVerification(answer === true);
    } catch (failure) {
      if (current(asked)) setError(errorMessage(failure));
    } finally {
      if (live.current) setVerifying(false);
    }
  };

  const copyDigest = async (name: DigestName, digest: string) => {
    try {
      await copyToClipboard(digest);
    } catch (failure) {
      console.warn("Copy to clipboard failed:", failure);
      return;
    }
    if (!live.current) return;
    setCopied(name);
    if (copyTimer.current !== null) window.clearTimeout(copyTimer.current);
    copyTimer.current = window.setTimeout(() => {
      copyTimer.current = null;
      if (live.current) setCopied(null);
    }, COPIED_TICK_MS);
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
          mode="file"
          placeholder="Enter or browse absolute file path (e.g. /home/user/Downloads/archive.zip)..."
          dialogTitle="Select File to Inspect"
        />
        <div className="flex justify-end">
          <button
            type="button"
            data-testid="inspector-inspect"
            disabled={busy || path.trim() === ""}
            onClick={() => void inspect()}
            className="flex items-center gap-2 rounded-xl bg-sky-600 px-5 py-2.5 text-sm font-semibold text-sky-50 disabled:opacity-60"
          >
            <ScanSearch aria-hidden="true" className={`h-4 w-4 ${busy ? "animate-pulse" : ""}`} />
            Inspect File
          </button>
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
          verifyGeneration.current += 1;
          setExpected(text);
          setVerification(null);
        }}
        verification={verification}
        verifying={verifying}
        onVerify={() => void verify()}
      />
    </div>
  );
}
