// One document-intelligence report: the category with its confidence, whether a person should
// review it, the file's type and word count, the format advice, the themes, the summary and
// why the category was chosen. The report is made by fixed local rules and is marked so.

import { Bot, TriangleAlert } from "lucide-react";

import { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";
import Panel from "../../components/Panel";
import type { DocumentIntelligenceReport } from "../../lib/types";
import FactLines from "./FactLines";
import LabelledBlock from "./LabelledBlock";
import { confidenceNote, confidencePercent, reportFacts, wordCountNote } from "./productivityText";

interface DocumentReportPanelProps {
  report: DocumentIntelligenceReport;
}

export default function DocumentReportPanel({ report }: DocumentReportPanelProps) {
  const topics = Array.isArray(report.key_topics) ? report.key_topics : [];
  const review = report.requires_human_review;
  return (
    <Panel testId="productivity-ai-report">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0">
          <span className={FIELD_LABEL_CLASS}>Category:</span>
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
              review ? "border-amber-700 bg-amber-950 text-amber-300" : "border-emerald-800 bg-emerald-950 text-emerald-300"
            }`}
          >
            {review && <TriangleAlert aria-hidden="true" className="h-3.5 w-3.5" />}
            {review ? "Human Review Recommended" : "Automated Confidence High"}
          </span>
        </div>
      </div>
      <p data-testid="productivity-ai-confidence-note" className="text-xs text-slate-400">
        {confidenceNote(report)}
      </p>
      <FactLines testId="productivity-ai" facts={reportFacts(report)} wrap="words" />
      {wordCountNote(report) !== null && (
        <p data-testid="productivity-ai-words-note" className="text-xs text-slate-400">
          {wordCountNote(report)}
        </p>
      )}
      <LabelledBlock label="Key Topics:">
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
      </LabelledBlock>
      <LabelledBlock label="Executive Summary:">
        <p data-testid="productivity-ai-summary" className="text-sm break-words text-slate-200">
          {report.abstract_summary}
        </p>
      </LabelledBlock>
      <LabelledBlock label="Classification Rationale:">
        <p data-testid="productivity-ai-explanation" className="text-sm break-words text-slate-200">
          {report.explanation}
        </p>
      </LabelledBlock>
    </Panel>
  );
}
