// Labelled facts of a vault answer: as tiles in a result card, or as a list in the header card.
// Each value carries the test id "{testId}-{id}", which the vault flows read.

import { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";

export interface VaultFact {
  id: string;
  label: string;
  value: string;
}

interface VaultFactsProps {
  testId: string;
  facts: readonly VaultFact[];
  look?: "tiles" | "list";
}

const LOOKS = {
  tiles: {
    list: "grid gap-3 sm:grid-cols-2 lg:grid-cols-4",
    item: "rounded-xl border border-emerald-800 bg-porcelain px-3 py-2",
    value: "mt-0.5 font-mono text-sm font-bold break-all text-white",
  },
  list: {
    list: "flex flex-col gap-2",
    item: "flex flex-col gap-0.5 border-b border-slate-800 pb-2 last:border-b-0",
    value: "font-mono text-sm break-all text-white",
  },
};

export default function VaultFacts({ testId, facts, look = "tiles" }: VaultFactsProps) {
  const classes = LOOKS[look];
  return (
    <dl className={classes.list}>
      {facts.map((fact) => (
        <div key={fact.id} className={classes.item}>
          <dt className={FIELD_LABEL_CLASS}>{fact.label}</dt>
          <dd data-testid={`${testId}-${fact.id}`} className={classes.value}>
            {fact.value}
          </dd>
        </div>
      ))}
    </dl>
  );
}
