// "Target Output Format": the sixteen formats the conversion can write, in their three groups.

import { OFFICE_FORMAT_GROUPS, type OfficeFormat, isOfficeFormat } from "./officeText";

interface FormatSelectProps {
  value: OfficeFormat;
  onChange: (format: OfficeFormat) => void;
}

export default function FormatSelect({ value, onChange }: FormatSelectProps) {
  return (
    <label className="flex min-w-0 flex-col gap-1.5">
      <span className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">Target Output Format</span>
      <select
        data-testid="documents-office-format"
        value={value}
        onChange={(event) => {
          if (isOfficeFormat(event.target.value)) onChange(event.target.value);
        }}
        className="rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm text-slate-100"
      >
        {OFFICE_FORMAT_GROUPS.map((group) => (
          <optgroup key={group.label} label={group.label}>
            {group.formats.map((format) => (
              <option key={format.value} value={format.value}>
                {format.label}
              </option>
            ))}
          </optgroup>
        ))}
      </select>
    </label>
  );
}
