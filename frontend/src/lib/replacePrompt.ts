// The page's one question before a command replaces what is on disk. A view awaits
// `askToReplace(text)`; the prompt mounted by the shell (components/shell/ReplacePrompt) shows
// the text over the whole page until the user answers, and the promise settles with the answer.
// One question at a time: a second one asked while the first is open cancels the first.
//
// Thread contract: the page has one thread; the pending question is module state.

import { createViewStore } from "./viewStore";

export interface ReplaceQuestion {
  id: number;
  text: string;
}

interface PromptState {
  question: ReplaceQuestion | null;
}

export const replacePromptStore = createViewStore<PromptState>({ question: null });

let pending: { id: number; settle: (replace: boolean) => void } | null = null;
let lastId = 0;

/** Shows the question; answers true when the user chose to replace, false when cancelled. */
export function askToReplace(text: string): Promise<boolean> {
  pending?.settle(false);
  lastId += 1;
  const id = lastId;
  return new Promise<boolean>((resolve) => {
    pending = { id, settle: resolve };
    replacePromptStore.set({ question: { id, text } });
  });
}

/** The user's answer to the question `id`; an answer to a question no longer shown is ignored. */
export function answerReplace(id: number, replace: boolean): void {
  if (pending === null || pending.id !== id) return;
  const { settle } = pending;
  pending = null;
  replacePromptStore.set({ question: null });
  settle(replace);
}
