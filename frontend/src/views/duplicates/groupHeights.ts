// The heights (px) the Duplicate Finder's lists take their rows to have until they are measured.
// Close guesses keep the scroll bar steady while rows come into view.

export const FILE_ROW_HEIGHT = 56;
export const FILE_ROW_GAP = 8;
/** A group card without its file rows: padding, header and the space above the rows. */
const CARD_FRAME_HEIGHT = 80;

export function estimatedCardHeight(fileCount: number): number {
  return CARD_FRAME_HEIGHT + fileCount * (FILE_ROW_HEIGHT + FILE_ROW_GAP) - (fileCount > 0 ? FILE_ROW_GAP : 0);
}
