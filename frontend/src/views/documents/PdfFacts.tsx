// What an inspection found: four tiles (pages, version, encryption, privacy state) and the
// metadata fields a user cares about; subject and keywords are left out.

import type { PdfInspection } from "../../lib/types";
import { metadataValue, privacyState } from "./pdfText";

interface PdfFactsProps {
  facts: PdfInspection;
}

export default function PdfFacts({ facts }: PdfFactsProps) {
  const privacy = privacyState(facts);
  const tiles = [
    { id: "pages", label: "Pages", value: String(facts.page_count) },
    { id: "version", label: "Version", value: `PDF ${facts.version}` },
    { id: "encrypted", label: "Encrypted", value: facts.is_encrypted ? "Yes" : "No" },
    { id: "privacy", label: "Privacy State", value: privacy },
  ];
  const fields = [
    { id: "title", label: "Title:", value: facts.title },
    { id: "author", label: "Author:", value: facts.author },
    { id: "creator", label: "Creator:", value: facts.creator },
    { id: "producer", label: "Producer:", value: facts.producer },
    { id: "created", label: "Created:", value: facts.creation_date },
    { id: "modified", label: "Modified:", value: facts.modification_date },
  ];
  return (
    <div data-testid="documents-facts" className="flex flex-col gap-4">
      <dl className="grid gap-3 sm:grid-cols-2 lg:grid-cols-4">
        {tiles.map((tile) => (
          <div key={tile.id} className="rounded-xl border border-slate-800 bg-porcelain px-4 py-3">
            <dt className="text-[11px] font-semibold tracking-wider text-slate-500 uppercase">{tile.label}</dt>
            <dd
              data-testid={`documents-facts-${tile.id}`}
              className={`mt-1 font-mono text-base font-bold break-words ${
                tile.id === "privacy" && privacy !== "Scrubbed" ? "text-amber-300" : "text-white"
              }`}
            >
              {tile.value}
            </dd>
          </div>
        ))}
      </dl>
      <div className="rounded-xl border border-slate-800 bg-porcelain px-4 py-3">
        <h4 className="text-[11px] font-semibold tracking-wider text-slate-500 uppercase">Metadata Fields</h4>
        <dl className="mt-2 grid grid-cols-[max-content_minmax(0,1fr)] gap-x-4 gap-y-1.5 text-sm">
          {fields.map((field) => (
            <div key={field.id} className="contents">
              <dt className="text-slate-400">{field.label}</dt>
              <dd
                data-testid={`documents-facts-${field.id}`}
                className={`font-mono break-all ${field.value === null || field.value === "" ? "text-slate-500 italic" : "text-slate-100"}`}
              >
                {metadataValue(field.value)}
              </dd>
            </div>
          ))}
        </dl>
      </div>
    </div>
  );
}
