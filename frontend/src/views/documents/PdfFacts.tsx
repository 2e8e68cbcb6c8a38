// What an inspection found: four tiles (pages, version, encryption, privacy state) and the
// metadata fields a user cares about; subject and keywords are left out.

import { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";
import type { PdfInspection } from "../../lib/types";
import FactTiles from "./FactTiles";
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
    { id: "privacy", label: "Privacy State", value: privacy, flagged: privacy !== "Scrubbed" },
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
      <FactTiles idPrefix="documents-facts" tiles={tiles} columns="sm:grid-cols-2 lg:grid-cols-4" />
      <div className="rounded-xl border border-slate-800 bg-porcelain px-4 py-3">
        <h4 className={FIELD_LABEL_CLASS}>Metadata Fields</h4>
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
