// The page's painted signal, on the document element: `data-painted` counts the frames painted
// after a change of the page (its first render included), and `data-painting` is there while a
// change is not on screen yet. A change is on screen two animation frames after it was made; a
// change made meanwhile takes another count. A tool that reads the screen (a test) waits for
// the count to move and `data-painting` to go, instead of guessing how long painting takes on a
// busy machine. Nothing runs while the page is still: no timer, no animation loop.

let painted = 0;
let changes = 0;
let scheduled = false;

function countNextPaint(): void {
  if (scheduled) return;
  scheduled = true;
  document.documentElement.dataset.painting = "true";
  requestAnimationFrame(() => {
    const seen = changes;
    requestAnimationFrame(() => {
      scheduled = false;
      painted += 1;
      document.documentElement.dataset.painted = String(painted);
      if (changes > seen) countNextPaint();
      else delete document.documentElement.dataset.painting;
    });
  });
}

export function startPaintSignal(): void {
  // The signal's own writes are changes too; they are not counted.
  const ours = (record: MutationRecord) =>
    record.target === document.documentElement &&
    (record.attributeName === "data-painted" || record.attributeName === "data-painting");
  const observer = new MutationObserver((records) => {
    if (records.every(ours)) return;
    changes += 1;
    countNextPaint();
  });
  observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  changes += 1;
  countNextPaint();
}
