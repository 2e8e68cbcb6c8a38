// Path text rules shared by the views: the clean-up of a pasted path.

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
