// The success line of an extraction or a creation.

import { CircleCheckBig } from "lucide-react";

interface ArchiveResultLineProps {
  testId: string;
  text: string;
}

export default function ArchiveResultLine({ testId, text }: ArchiveResultLineProps) {
  return (
    <p
      role="status"
      data-testid={testId}
      className="flex items-start gap-2 rounded-xl border border-emerald-800 bg-emerald-950 px-4 py-2.5 text-sm break-all text-emerald-300"
    >
      <CircleCheckBig aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
      {text}
    </p>
  );
}
