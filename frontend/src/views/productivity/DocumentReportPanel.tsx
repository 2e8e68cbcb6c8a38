// One document-intelligence report: the category with its confidence, whether a person should
// review it, the file's type and word count, the format advice, the themes, the summary and
// why the category was chosen. The report is made by fixed local rules and is marked so.

import { Bot, TriangleAlert } from "lucide-react";

import type { DocumentIntelligenceReport } from "../../lib/types";
import { confidencePercent } from "./productivityText";

interface DocumentReportPanelProps {
  report: DocumentIntelligenceReport;
}

export default function DocumentReportPanel({ report }: DocumentReportPanelProps) {
  const topics = Array.isArray(report.key_topics) ? report.key_topics : [];
  const facts = [
    { key: "type", label: "File Type:", value: report.file_type === "" ? "—" : report.file_type },
    { key: "words", label: "Word Count:", value: `${String(report.word_count)} words` },
    { key: "recommendation", label: "Recommendation:", value: report.format_recommendation },
  ];
  return (
    <section
      data-testid="productivity-ai-report"
      className="flex min-w-0 flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
    >
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0">
          <span className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">Category:</span>
          <p data-testid="productivity-ai-category" className="text-base font-bold break-words text-white">
            {`${report.detected_category} (${confidencePercent(report.confidence_score)}% Confidence)`}
          </p>
        </div>
        <div className="flex flex-wrap gap-2">
          {report.is_ai_generated && (
            <span
              data-testid="productivity-ai-machine-made"
              className="flex items-center gap-1 rounded-full border border-blue-800 bg-blue-950 px-3 py-1 text-xs font-semibold text-blue-300"
            >
              <Bot aria-hidden="true" className="h-3.5 w-3.5" />
              Machine-generated report
            </span>
          )}
          <span
            data-testid="productivity-ai-review"
            className={`flex items-center gap-1 rounded-full border px-3 py-1 text-xs font-semibold ${
              report.requires_human_review
                ? "border-amber-700 bg-amber-950 text-amber-300"
                : "border-emerald-800 bg-emerald-950 text-emerald-300"
            }`}
          >
            {report.requires_human_review && <TriangleAlert aria-hidden="true" className="h-3.5 w-3.5" />}
            {report.requires_human_review ? "Human Review Recommended" : "Automated Confidence High"}
          </span>
        </div>
      </div>
      <dl className="grid grid-cols-[auto_minmax(0,1fr)] gap-x-4 gap-y-2 text-sm">
        {facts.map((fact) => (
          <div key={fact.key} className="contents">
            <dt className="font-semibold text-slate-400">{fact.label}</dt>
            <dd data-testid={`productivity-ai-${fact.key}`} className="min-w-0 break-words text-slate-100">
              {fact.value}
            </dd>
          </div>
        ))}
      </dl>
      <div className="flex flex-col gap-1.5">
        <span className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">Key Topics:</span>
        <div data-testid="productivity-ai-topics" className="flex flex-wrap gap-2">
          {topics.length === 0 && <span className="text-sm text-slate-400">—</span>}
          {topics.map((topic, index) => (
            <span
              key={`${topic}\u0000${String(index)}`}
              data-testid="productivity-ai-topic"
              className="rounded-full border border-slate-700 bg-porcelain px-3 py-1 font-mono text-xs break-all text-slate-200"
            >
              {`#${topic}`}
            </span>
          ))}
        </div>
      </div>
      <div className="flex flex-col gap-1.5">
        <span className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">Executive Summary:</span>
        <p data-testid="productivity-ai-summary" className="text-sm break-words text-slate-200">
          {report.abstract_summary}
        </p>
      </div>
      <div className="flex flex-col gap-1.5">
        <span className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">
          Classification Rationale:
        </span>
        <p data-testid="productivity-ai-explanation" className="text-sm break-words text-slate-200">
          {report.explanation}
        </p>
      </div>
    </section>
  );
}
