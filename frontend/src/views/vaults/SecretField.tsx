// A password field: hidden text unless `shown`, with an optional Show/Hide toggle. The text is
// kept and handed on exactly as typed. Enter runs `onEnter` (the tab's primary action).

import { Eye, EyeOff } from "lucide-react";

import { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";
import { runOnEnter } from "../../lib/keys";

interface SecretFieldProps {
  testId: string;
  label: string;
  value: string;
  onChange: (text: string) => void;
  placeholder: string;
  shown?: boolean;
  onToggle?: () => void;
  onEnter?: (() => void) | undefined;
}

export default function SecretField({
  testId,
  label,
  value,
  onChange,
  placeholder,
  shown = false,
  onToggle,
  onEnter,
}: SecretFieldProps) {
  return (
    <label className="flex flex-col gap-1.5">
      <span className={FIELD_LABEL_CLASS}>{label}</span>
      <span className="flex items-stretch gap-2">
        <input
          type={shown ? "text" : "password"}
          data-testid={testId}
          value={value}
          placeholder={placeholder}
          autoComplete="off"
          spellCheck={false}
          onChange={(event) => {
            onChange(event.target.value);
          }}
          onKeyDown={runOnEnter(onEnter)}
          className="min-w-0 flex-1 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 font-mono text-sm text-slate-100"
        />
        {onToggle !== undefined && (
          <button
            type="button"
            data-testid={`${testId}-toggle`}
            onClick={onToggle}
            className="flex shrink-0 items-center gap-1.5 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm font-semibold text-slate-300 hover:text-slate-100"
          >
            {shown ? (
              <EyeOff aria-hidden="true" className="h-4 w-4" />
            ) : (
              <Eye aria-hidden="true" className="h-4 w-4" />
            )}
            {shown ? "Hide" : "Show"}
          </button>
        )}
      </span>
    </label>
  );
}
