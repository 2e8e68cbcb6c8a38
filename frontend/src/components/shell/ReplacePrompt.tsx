// The question asked before a command replaces existing files (lib/replacePrompt): the text
// with the path or the count, and "Replace" or "Cancel". It covers the whole page, so nothing
// else can be started or left while it waits; Escape cancels.

import { TriangleAlert } from "lucide-react";
import { useEffect, useRef, useSyncExternalStore } from "react";

import { answerReplace, replacePromptStore } from "../../lib/replacePrompt";

/** The safe answer first. */
const ANSWERS = [
  { replace: false, testId: "replace-prompt-cancel", label: "Cancel", look: "border border-slate-700 bg-porcelain text-slate-200" },
  { replace: true, testId: "replace-prompt-accept", label: "Replace", look: "bg-rose-600 text-rose-100" },
];

export default function ReplacePrompt() {
  const question = useSyncExternalStore(replacePromptStore.subscribe, () => replacePromptStore.get().question);
  const cancelRef = useRef<HTMLButtonElement>(null);

  // The safe answer has the focus, so a stray Enter does not replace anything.
  useEffect(() => {
    if (question !== null) cancelRef.current?.focus();
  }, [question]);

  if (question === null) return null;
  return (
    <div
      data-testid="replace-prompt-backdrop"
      className="fixed inset-0 z-[60] flex items-center justify-center bg-slate-950/70 p-6"
    >
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="replace-prompt-text"
        data-testid="replace-prompt"
        onKeyDown={(event) => {
          if (event.key === "Escape") answerReplace(question.id, false);
        }}
        className="flex w-full max-w-lg flex-col gap-4 rounded-2xl border border-rose-800 bg-slate-900 p-6 shadow-2xl"
      >
        <p
          id="replace-prompt-text"
          data-testid="replace-prompt-text"
          className="flex items-start gap-3 text-sm font-semibold break-all text-rose-300"
        >
          <TriangleAlert aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
          {question.text}
        </p>
        <div className="flex justify-end gap-2">
          {ANSWERS.map((answer) => (
            <button
              key={answer.testId}
              ref={answer.replace ? undefined : cancelRef}
              type="button"
              data-testid={answer.testId}
              onClick={() => {
                answerReplace(question.id, answer.replace);
              }}
              className={`rounded-xl px-4 py-2 text-sm font-semibold ${answer.look}`}
            >
              {answer.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
