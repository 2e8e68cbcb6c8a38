// The page's one notice: a success, an error or a plain information line.

import { CircleCheckBig, Info, TriangleAlert } from "lucide-react";

export type NoticeKind = "success" | "error" | "info";

interface NoticeLineProps {
  kind: NoticeKind;
  text: string;
}

const STYLE: Record<NoticeKind, string> = {
  success: "border-emerald-800 bg-emerald-950 text-emerald-300",
  error: "border-rose-800 bg-rose-950 text-rose-300",
  info: "border-sky-800 bg-sky-950 text-sky-300",
};

const ICON = { success: CircleCheckBig, error: TriangleAlert, info: Info } as const;

export default function NoticeLine({ kind, text }: NoticeLineProps) {
  const Icon = ICON[kind];
  return (
    <p
      role={kind === "error" ? "alert" : "status"}
      data-testid="duplicates-notice"
      data-kind={kind}
      className={`flex items-start gap-2 rounded-xl border px-4 py-2.5 text-sm break-all ${STYLE[kind]}`}
    >
      <Icon aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
      {text}
    </p>
  );
}
