// Keyboard helpers for the views' fields.

import type { KeyboardEvent } from "react";

/**
 * A key handler for a field that runs `action` (the field's primary action) on Enter; none when
 * the action is undefined (it cannot run now). Enter while an input method composes is left alone.
 */
export function runOnEnter(action: (() => void) | undefined): ((event: KeyboardEvent<HTMLElement>) => void) | undefined {
  if (action === undefined) return undefined;
  return (event) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
    event.preventDefault();
    action();
  };
}
