// The entry-path rules the back end's extraction sandbox applies to the names stored in an
// archive or a vault (core/archives/sandbox.cpp), so the page can mark the entries an
// extraction would refuse before it is run, and where an accepted entry lands. Names are read
// with the Windows path grammar whatever their origin: "\" and "/" both separate, drive letters
// ("C:"), UNC and device prefixes ("\\server\share", "\\.\name") and verbatim prefixes ("\\?\")
// count as prefixes. Purely lexical, like the back end's check.

export type EntryRefusal = "absolute" | "root-or-prefix" | "traversal";

interface EntryShape {
  hasPrefix: boolean;
  rooted: boolean;
  pieces: string[];
}

function isSeparator(c: string): boolean {
  return c === "/" || c === "\\";
}

function isLetter(c: string): boolean {
  return /^[A-Za-z]$/.test(c);
}

/** Length of the text up to the next separator ("\" only in verbatim paths) or the end. */
function pieceLength(text: string, backSlashOnly: boolean): number {
  let n = 0;
  while (n < text.length && !(backSlashOnly ? text.charAt(n) === "\\" : isSeparator(text.charAt(n)))) n += 1;
  return n;
}

function parseWindowsPath(path: string): EntryShape {
  let hasPrefix = false;
  let rooted: boolean;
  let verbatim = false;
  let rest = path;
  if (path.startsWith("\\\\?\\")) {
    hasPrefix = verbatim = rooted = true;
    rest = rest.slice(4);
    if (rest.startsWith("UNC\\")) {
      rest = rest.slice(4);
      rest = rest.slice(pieceLength(rest, true));
      if (rest !== "") rest = rest.slice(1);
      rest = rest.slice(pieceLength(rest, true));
    } else if (rest.length >= 2 && isLetter(rest.charAt(0)) && rest.charAt(1) === ":") {
      rest = rest.slice(2);
    } else {
      rest = rest.slice(pieceLength(rest, true));
    }
  } else if (path.length >= 2 && isSeparator(path.charAt(0)) && isSeparator(path.charAt(1))) {
    hasPrefix = rooted = true;
    rest = rest.slice(2);
    if (rest.length >= 2 && rest.charAt(0) === "." && isSeparator(rest.charAt(1))) {
      rest = rest.slice(2);
      rest = rest.slice(pieceLength(rest, false));
    } else {
      rest = rest.slice(pieceLength(rest, false));
      if (rest !== "") rest = rest.slice(1);
      rest = rest.slice(pieceLength(rest, false));
    }
  } else if (path.length >= 2 && isLetter(path.charAt(0)) && path.charAt(1) === ":") {
    hasPrefix = true;
    rest = rest.slice(2);
    rooted = rest !== "" && isSeparator(rest.charAt(0));
  } else {
    rooted = rest !== "" && isSeparator(rest.charAt(0));
  }
  const pieces: string[] = [];
  while (rest !== "") {
    while (rest !== "" && (verbatim ? rest.charAt(0) === "\\" : isSeparator(rest.charAt(0)))) rest = rest.slice(1);
    const n = pieceLength(rest, verbatim);
    if (n > 0) pieces.push(rest.slice(0, n));
    rest = rest.slice(n);
  }
  return { hasPrefix, rooted, pieces };
}

/** Why the extraction would refuse the entry name, or null when it would accept it. */
export function entryRefusal(entry: string): EntryRefusal | null {
  const shape = parseWindowsPath(entry);
  if (shape.hasPrefix && shape.rooted) return "absolute";
  if (shape.hasPrefix || shape.rooted) return "root-or-prefix";
  if (shape.pieces.includes("..")) return "traversal";
  return null;
}

/** The back end's error text for a refused entry (the extraction stops with it). */
export function refusalText(entry: string, refusal: EntryRefusal): string {
  switch (refusal) {
    case "absolute":
      return `Archive entry path '${entry}' is absolute. Extraction rejected for security.`;
    case "root-or-prefix":
      return `Forbidden root or prefix detected in archive entry '${entry}'. Extraction aborted.`;
    case "traversal":
      return `Path traversal attempt '..' detected in archive entry '${entry}'. Extraction aborted.`;
  }
}

/**
 * The components of the path an accepted entry lands at below the destination: its name split
 * at "/" and "\", empty pieces left out (the back end joins it to the destination with "/").
 */
export function entryComponents(entry: string): string[] {
  return entry.split(/[/\\]/).filter((piece) => piece !== "");
}
