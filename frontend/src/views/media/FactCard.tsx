// A card of labelled facts (an inspection or a result); before there are any it shows its
// empty text instead. The facts take two columns only where the card itself is wide enough.

import type { LucideIcon } from "lucide-react";

export interface Fact {
  key: string;
  label: string;
  value: string;
}

interface FactCardProps {
  testId: string;
  title: string;
  icon: LucideIcon;
  facts: readonly Fact[] | null;
  emptyText?: string;
  tone?: "info" | "success";
}

const TONES = {
  info: { card: "border-slate-800 bg-slate-900/60", title: "text-white", icon: "text-sky-400" },
  success: { card: "border-emerald-800 bg-emerald-950", title: "text-emerald-300", icon: "text-emerald-300" },
};

export default function FactCard({ testId, title, icon: Icon, facts, emptyText, tone = "info" }: FactCardProps) {
  const colours = TONES[tone];
  return (
    <section
      data-testid={testId}
      role={tone === "success" ? "status" : undefined}
      className={`@container flex min-w-0 flex-col gap-3 rounded-2xl border p-5 ${colours.card}`}
    >
      <h4 className={`flex items-center gap-2 text-sm font-bold ${colours.title}`}>
        <Icon aria-hidden="true" className={`h-4 w-4 shrink-0 ${colours.icon}`} />
        {title}
      </h4>
      {facts === null ? (
        <p data-testid={`${testId}-empty`} className="text-sm text-slate-400">
          {emptyText}
        </p>
      ) : (
        <dl className="grid grid-cols-1 gap-x-4 gap-y-2 @xs:grid-cols-2">
          {facts.map((fact) => (
            <div key={fact.key} data-testid={`${testId}-${fact.key}`} className="flex min-w-0 flex-col">
              <dt className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">{fact.label}</dt>
              <dd data-testid={`${testId}-${fact.key}-value`} className="font-mono text-sm break-words text-slate-100">
                {fact.value}
              </dd>
            </div>
          ))}
        </dl>
      )}
    </section>
  );
}
