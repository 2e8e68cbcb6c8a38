// A part of a report under its label: the label in small capitals, the content below it.

import type { ReactNode } from "react";

import { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";

interface LabelledBlockProps {
  label: string;
  children: ReactNode;
}

export default function LabelledBlock({ label, children }: LabelledBlockProps) {
  return (
    <div className="flex flex-col gap-1.5">
      <span className={FIELD_LABEL_CLASS}>{label}</span>
      {children}
    </div>
  );
}
