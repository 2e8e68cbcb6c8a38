// A card of labelled facts (an inspection or a result); before there are any it shows its
// empty text instead. The facts take two columns only where the card itself is wide enough.

import type { LucideIcon } from "lucide-react";

import FactGrid, { type Fact } from "../../components/FactGrid";
import ResultCard from "../../components/ResultCard";


interface FactCardProps {
  testId: string;
  title: string;
  /** The success tone's own icon when left out. */
  icon?: LucideIcon;
  facts: readonly Fact[] | null;
  emptyText?: string;
  tone?: "info" | "success";
}

export default function FactCard({ testId, facts, emptyText, tone = "info", ...heading }: FactCardProps) {
  return (
    <ResultCard testId={testId} tone={tone} {...heading}>
      {facts === null ? (
        <p data-testid={`${testId}-empty`} className="text-sm text-slate-400">
          {emptyText}
        </p>
      ) : (
        <FactGrid testId={testId} facts={facts} look="list" columns={2} />
      )}
    </ResultCard>
  );
}
