// Puts a text on the clipboard: through the clipboard service, or, when that is missing or
// refuses (the web view may refuse it to a page), by selecting the text in a hidden read-only
// text area and issuing the page's copy command. Rejects when both ways fail.

function copyBySelection(text: string): void {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.setAttribute("aria-hidden", "true");
  area.style.position = "fixed";
  area.style.top = "0";
  area.style.left = "0";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  try {
    if (!document.execCommand("copy")) throw new Error("The page's copy command was refused");
  } finally {
    area.remove();
  }
}

export async function copyToClipboard(text: string): Promise<void> {
  if (typeof navigator.clipboard?.writeText === "function") {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch (failure) {
      console.warn("Clipboard service refused the text; copying by selection:", failure);
    }
  }
  copyBySelection(text);
}

// Copies `text` and says whether it reached the clipboard; a failure is logged as `what`.
export async function copyText(text: string, what = "Copy to clipboard"): Promise<boolean> {
  try {
    await copyToClipboard(text);
    return true;
  } catch (failure) {
    console.warn(`${what} failed:`, failure);
    return false;
  }
}
