// What the built-in conversion engine covers, offline and with nothing to install.

import { Layers } from "lucide-react";
import { Fragment } from "react";

const FAMILIES: readonly { name: string; extensions: readonly string[] }[] = [
  { name: "Word", extensions: [".docx", ".doc", ".odt", ".rtf"] },
  { name: "PDF", extensions: [".pdf"] },
  { name: "spreadsheets", extensions: [".xlsx", ".xls", ".ods", ".csv"] },
  { name: "presentations", extensions: [".pptx", ".ppt", ".odp"] },
  { name: "eBooks", extensions: [".epub"] },
  { name: "HTML", extensions: [".html"] },
  { name: "Markdown", extensions: [".md"] },
  { name: "plain text", extensions: [".txt"] },
];

function separator(index: number): string {
  if (index === 0) return "";
  return index === FAMILIES.length - 1 ? " and " : ", ";
}

export default function BuiltInEngineNote() {
  return (
    <section
      data-testid="documents-office-engine-note"
      className="flex items-start gap-3 rounded-xl border border-blue-800 bg-blue-950 px-4 py-3"
    >
      <Layers aria-hidden="true" className="mt-0.5 h-5 w-5 shrink-0 text-blue-300" />
      <div className="min-w-0">
        <h4 className="text-sm font-bold text-blue-200">
          Self-Contained Multi-Format Document Engine (All 16 Formats Built In)
        </h4>
        <p className="mt-1 text-sm text-slate-300">
          The built-in engine converts offline, with no installation, between{" "}
          {FAMILIES.map((family, index) => (
            <Fragment key={family.name}>
              {separator(index)}
              {family.name} (
              {family.extensions.map((extension, position) => (
                <Fragment key={extension}>
                  {position > 0 && ", "}
                  <code className="rounded bg-porcelain px-0.5 font-mono text-xs text-slate-100">{extension}</code>
                </Fragment>
              ))}
              )
            </Fragment>
          ))}
          .
        </p>
      </div>
    </section>
  );
}
