// Path text rules shared by the views: the clean-up of a pasted path, the file name of a path
// and the page's own same-file check.

const QUOTES = new Set(['"', "'"]);

/** Trim, drop one quote at the start and one at the end (as pasted from a file manager), trim. */
export function cleanPath(text: string): string {
  let path = text.trim();
  if (path.length > 0 && QUOTES.has(path.charAt(0))) path = path.slice(1);
  if (path.length > 0 && QUOTES.has(path.charAt(path.length - 1))) path = path.slice(0, -1);
  return path.trim();
}

/**
 * The last component of a path ("/" and "\" both separate); "" when the path ends with a
 * separator, is a root, or names "." or "..", i.e. when it names no file of its own.
 */
export function fileNameOf(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  return name === "." || name === ".." || /^[A-Za-z]:$/.test(name) ? "" : name;
}

/** A path with repeated "/" and "." components taken out, for the page's same-file check. */
function lexicalPath(path: string): string {
  const parts = path.split("/").filter((part) => part !== "" && part !== ".");
  return `${path.startsWith("/") ? "/" : ""}${parts.join("/")}`;
}

/**
 * Whether two path texts name the same file as far as the text shows (the back end compares
 * the files themselves where it matters).
 */
export function samePath(a: string, b: string): boolean {
  return lexicalPath(a) === lexicalPath(b);
}

/** The list with the non-empty paths not listed yet appended, in the order given. */
export function withNewPaths(list: readonly string[], added: readonly string[]): string[] {
  const next = [...list];
  const listed = new Set(list);
  for (const path of added) {
    if (path === "" || listed.has(path)) continue;
    listed.add(path);
    next.push(path);
  }
  return next;
}
