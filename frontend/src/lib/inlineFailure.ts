// Whether the page already shows a failure inline: an alert outside the toaster whose text holds
// the failure's text, or an element that names it in `data-failure-text` (for a view that words
// the failure in its own terms, such as an explanation in place of a tool's raw line).

export const FAILURE_TEXT_ATTRIBUTE = "data-failure-text";

export function shownInline(message: string, root: ParentNode = document): boolean {
  const text = message.trim();
  if (text === "") return false;
  for (const element of root.querySelectorAll(`[role="alert"], [${FAILURE_TEXT_ATTRIBUTE}]`)) {
    if (element.closest('[data-testid="ipc-error-toaster"]') !== null) continue;
    if (element.getAttribute(FAILURE_TEXT_ATTRIBUTE) === message) return true;
    if ((element.textContent ?? "").includes(text)) return true;
  }
  return false;
}
