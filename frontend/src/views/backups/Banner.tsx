// One line of the page: an area's error, or a short success heading.

import { CircleCheckBig, TriangleAlert } from "lucide-react";

interface BannerProps {
  testId: string;
  kind: "error" | "success";
  text: string;
}

export default function Banner({ testId, kind, text }: BannerProps) {
  const error = kind === "error";
  const Icon = error ? TriangleAlert : CircleCheckBig;
  return (
    <p
      role={error ? "alert" : "status"}
      data-testid={testId}
      className={`flex items-start gap-2 rounded-xl border px-4 py-2.5 text-sm break-all ${
        error ? "border-rose-800 bg-rose-950 text-rose-300" : "border-emerald-800 bg-emerald-950 text-emerald-300"
      }`}
    >
      <Icon aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
      {text}
    </p>
  );
}
