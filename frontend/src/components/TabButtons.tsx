// A row of buttons of which one is chosen: a view's tabs (or modes).

interface TabButtonsProps<T extends string> {
  testIdPrefix: string;
  choices: readonly { id: T; label: string }[];
  chosen: T;
  onChoose: (id: T) => void;
}

export default function TabButtons<T extends string>({ testIdPrefix, choices, chosen, onChoose }: TabButtonsProps<T>) {
  return (
    <div role="tablist" className="flex flex-wrap gap-2">
      {choices.map((choice) => (
        <button
          key={choice.id}
          type="button"
          role="tab"
          data-testid={`${testIdPrefix}-${choice.id}`}
          aria-selected={chosen === choice.id}
          onClick={() => {
            onChoose(choice.id);
          }}
          className={`rounded-xl px-4 py-2 text-sm font-semibold ${
            chosen === choice.id
              ? "bg-sky-600 text-sky-50"
              : "border border-slate-700 bg-porcelain text-slate-300 hover:text-slate-100"
          }`}
        >
          {choice.label}
        </button>
      ))}
    </div>
  );
}
