// One fixed statement of the security posture.

import { CircleCheckBig } from "lucide-react";

interface PostureTileProps {
  title: string;
  line: string;
}

export default function PostureTile({ title, line }: PostureTileProps) {
  return (
    <div className="rounded-xl border border-emerald-800 bg-emerald-950 p-4">
      <CircleCheckBig aria-hidden="true" className="h-5 w-5 text-emerald-400" />
      <p className="mt-2 text-sm font-bold text-emerald-300">{title}</p>
      <p className="mt-1 text-xs text-slate-400">{line}</p>
    </div>
  );
}
