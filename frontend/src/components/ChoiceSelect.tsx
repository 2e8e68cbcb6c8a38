// A labelled choice list: the one select of every view. Values may be words or numbers; the
// element itself holds their text, and a change reports the choice's own value. A disabled list
// shows its value dimmed (the value is kept and, where the command takes it, still sent).

export interface Choice<T extends string | number> {
  value: T;
  label: string;
}

/** Choices shown under a heading of their own (an optgroup). */
export interface ChoiceGroup<T extends string | number> {
  label: string;
  choices: readonly Choice<T>[];
}

interface ChoiceSelectProps<T extends string | number> {
  testId: string;
  label: string;
  value: T;
  onChange: (value: T) => void;
  /** The choices in one list; `groups` instead shows them under headings. */
  choices?: readonly Choice<T>[];
  groups?: readonly ChoiceGroup<T>[];
  disabled?: boolean;
}

const SELECT_CLASS =
  "w-full min-w-0 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm text-slate-100 disabled:opacity-60";

export const FIELD_LABEL_CLASS = "text-[11px] font-semibold tracking-wider text-slate-400 uppercase";

function options<T extends string | number>(choices: readonly Choice<T>[]) {
  return choices.map((choice) => (
    <option key={String(choice.value)} value={String(choice.value)}>
      {choice.label}
    </option>
  ));
}

export default function ChoiceSelect<T extends string | number>({
  testId,
  label,
  value,
  onChange,
  choices = [],
  groups,
  disabled = false,
}: ChoiceSelectProps<T>) {
  const all = groups === undefined ? choices : groups.flatMap((group) => group.choices);
  return (
    <label className="flex min-w-0 flex-col gap-1.5">
      <span className={FIELD_LABEL_CLASS}>{label}</span>
      <select
        data-testid={testId}
        value={String(value)}
        disabled={disabled}
        onChange={(event) => {
          const chosen = all.find((choice) => String(choice.value) === event.target.value);
          if (chosen !== undefined) onChange(chosen.value);
        }}
        className={SELECT_CLASS}
      >
        {groups === undefined
          ? options(choices)
          : groups.map((group) => (
              <optgroup key={group.label} label={group.label}>
                {options(group.choices)}
              </optgroup>
            ))}
      </select>
    </label>
  );
}
