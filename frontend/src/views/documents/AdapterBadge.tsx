// Which engines the office tab can convert with: the built-in one always, LibreOffice when the
// last adapter detection found it.

import { Cpu } from "lucide-react";

import { adapterBadge } from "./officeText";

interface AdapterBadgeProps {
  libreofficeAvailable: boolean;
}

export default function AdapterBadge({ libreofficeAvailable }: AdapterBadgeProps) {
  return (
    <span
      data-testid="documents-office-badge"
      data-libreoffice={libreofficeAvailable ? "true" : "false"}
      className={`flex max-w-full items-center gap-1.5 rounded-full border px-3 py-1 text-xs font-semibold ${
        libreofficeAvailable
          ? "border-emerald-800 bg-emerald-950 text-emerald-300"
          : "border-blue-800 bg-blue-950 text-blue-300"
      }`}
    >
      <Cpu aria-hidden="true" className="h-3.5 w-3.5 shrink-0" />
      {adapterBadge(libreofficeAvailable)}
    </span>
  );
}
