// The result of a shredding run: its totals, the media advisories and one card per deletion
// certificate (only the cards on screen are rendered: a folder can hold thousands of files).

import { CircleCheckBig, FileX2, HardDrive, Info, ScrollText, TriangleAlert } from "lucide-react";

import { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";
import FigureGrid from "../../components/FigureGrid";
import VirtualList from "../../components/VirtualList";
import { formatBytes, formatCount } from "../../lib/format";
import type { SecureDeletionResult } from "../../lib/types";
import CertificateCard from "./CertificateCard";
import type { Remains } from "./deletionStore";
import { RESULT_COMPLETED, remainsHeading } from "./deletionText";

const CERTIFICATE_CARD_HEIGHT = 380;

/** The run's three totals, in the order they are shown. */
const FIGURES = [
  { key: "files", icon: FileX2, iconClass: "text-rose-400", title: "Files Sanitized" },
  { key: "bytes", icon: HardDrive, iconClass: "text-amber-400", title: "Total Bytes Overwritten" },
  { key: "certificates", icon: ScrollText, iconClass: "text-sky-400", title: "Audit Certificates" },
] as const;

type FigureKey = (typeof FIGURES)[number]["key"];

interface DeletionResultPanelProps {
  result: SecureDeletionResult;
  /** What the run left on disk, once looked at again. */
  remains: Remains | null;
}

export default function DeletionResultPanel({ result, remains }: DeletionResultPanelProps) {
  const certificates = result.certificates;
  const left = remains?.paths ?? [];
  // A run that left a target on disk is not drawn as a plain success.
  const succeeded = result.success && left.length === 0;
  const heading = !result.success
    ? result.message
    : left.length > 0
      ? remainsHeading(left.length, remains?.sent ?? left.length)
      : RESULT_COMPLETED;
  const shown: Record<FigureKey, { value: string; line: string }> = {
    files: { value: formatCount(result.files_shredded), line: result.message },
    bytes: { value: formatBytes(result.total_bytes_shredded), line: `${formatCount(result.total_bytes_shredded)} bytes` },
    certificates: { value: `${formatCount(certificates.length)} Issued`, line: "One per shredded file" },
  };
  return (
    <section
      data-testid="deletion-result"
      data-success={succeeded ? "true" : result.success ? "partial" : "false"}
      role="status"
      className="flex min-w-0 flex-col gap-5 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
    >
      <div className="flex flex-wrap items-center justify-between gap-3">
        <h3
          className={`flex items-center gap-2 text-base font-bold ${succeeded ? "text-emerald-300" : result.success ? "text-amber-300" : "text-rose-300"}`}
        >
          {succeeded ? (
            <CircleCheckBig aria-hidden="true" className="h-5 w-5" />
          ) : (
            <TriangleAlert aria-hidden="true" className="h-5 w-5" />
          )}
          <span data-testid="deletion-result-title">{heading}</span>
        </h3>
        <span data-testid="deletion-result-elapsed" className="font-mono text-xs text-slate-400">
          {`Elapsed: ${String(result.duration_ms)} ms`}
        </span>
      </div>

      <FigureGrid
        testId="deletion-result-figures"
        tiles={FIGURES.map(({ key, ...figure }) => ({ ...figure, testId: `deletion-result-${key}`, ...shown[key] }))}
      />

      {left.length > 0 && (
        <div data-testid="deletion-remains" className="flex flex-col gap-2">
          <span className={FIELD_LABEL_CLASS}>Still on disk:</span>
          <ul className="flex flex-col gap-2">
            {left.map((path) => (
              <li
                key={path}
                data-testid="deletion-remain"
                className="rounded-xl border border-amber-800 bg-amber-950 px-3 py-2 font-mono text-xs break-all text-amber-200"
              >
                {path}
              </li>
            ))}
            {(remains?.notes ?? []).map((note, index) => (
              <NoteItem key={`${String(index)}\u0000${note}`} testId="deletion-remain-note" text={note} tone="amber" />
            ))}
          </ul>
        </div>
      )}

      {result.media_advisories.length > 0 && (
        <div className="flex flex-col gap-2">
          <span className={FIELD_LABEL_CLASS}>Media Deletion Advisories:</span>
          <ul data-testid="deletion-advisories" className="flex flex-col gap-2">
            {result.media_advisories.map((advisory, index) => (
              <NoteItem key={`${String(index)}\u0000${advisory}`} testId="deletion-advisory" text={advisory} tone="blue" />
            ))}
          </ul>
        </div>
      )}

      {certificates.length > 0 && (
        <div className="flex flex-col gap-3">
          <span className={FIELD_LABEL_CLASS}>Cryptographic Deletion Certificates (Proof of Sanitization)</span>
          <VirtualList
            testId="deletion-certificates"
            role="list"
            count={certificates.length}
            itemKey={(index) => certificates[index]?.certificate_id ?? String(index)}
            estimateHeight={() => CERTIFICATE_CARD_HEIGHT}
            gap={12}
            renderItem={(index) => {
              const certificate = certificates[index];
              return certificate === undefined ? null : <CertificateCard certificate={certificate} />;
            }}
          />
        </div>
      )}
    </section>
  );
}

const NOTE_TONES = {
  amber: "border-amber-800 bg-amber-950 text-amber-200",
  blue: "border-blue-800 bg-blue-950 text-blue-200",
};

/** One line of advice or of what stayed on disk, with its icon. */
function NoteItem({ testId, text, tone }: { testId: string; text: string; tone: keyof typeof NOTE_TONES }) {
  return (
    <li
      data-testid={testId}
      className={`flex items-start gap-2 rounded-xl border px-3 py-2 text-xs ${NOTE_TONES[tone]}`}
    >
      <Info aria-hidden="true" className="mt-0.5 h-3.5 w-3.5 shrink-0" />
      <span className="min-w-0 flex-1 break-words">{text}</span>
    </li>
  );
}
