// The checks made before a command that would replace files: whether the output file exists,
// or how many of the entries an extraction writes exist below its folder already; and the
// question put to the user when something would be replaced. The checks use `inspect_file`
// quietly, which answers for any path that exists and fails for one that does not (a failure
// for any other reason counts as "not there": the command itself will then fail on it).

import { inspect_file } from "./commands";
import { entryComponents, entryRefusal } from "./entryPaths";
import { samePath } from "./paths";
import type { FileInspection } from "./types";
import { askToReplace } from "./replacePrompt";

/** How many existence checks run at once while a folder is compared with a list of entries. */
const CHECKS_IN_FLIGHT = 16;

export async function pathExists(path: string): Promise<boolean> {
  try {
    await inspect_file(path, { quiet: true });
    return true;
  } catch {
    return false;
  }
}

export function replaceFileQuestion(path: string): string {
  return `Replace the existing file ${path}?`;
}

export function replaceEntriesQuestion(count: number, folder: string): string {
  return count === 1
    ? `Replace 1 existing file in ${folder}?`
    : `Replace ${String(count)} existing files in ${folder}?`;
}

/** The facts of a file that exists, or null. */
async function factsOf(path: string): Promise<FileInspection | null> {
  try {
    return await inspect_file(path, { quiet: true });
  } catch {
    return null;
  }
}

/**
 * Whether two existing files are one file under two names (a hard link, a link, a path through
 * ".."): the same size and the same birth and change times to the nanosecond.
 */
function oneFile(a: FileInspection, b: FileInspection): boolean {
  return a.file_size === b.file_size && a.created_at === b.created_at && a.modified_at === b.modified_at;
}

/**
 * True when the command may write `path`: nothing is there, the user chose to replace it, or
 * it is one of the command's `sources` (the back end refuses that with its own text, which
 * comes before any question). False (nothing may be sent) when the user cancelled.
 */
export async function mayReplaceFile(path: string, sources: readonly string[] = []): Promise<boolean> {
  if (sources.some((source) => samePath(source, path))) return true;
  const there = await factsOf(path);
  if (there === null) return true;
  for (const source of sources) {
    const facts = await factsOf(source);
    if (facts !== null && oneFile(facts, there)) return true;
  }
  return askToReplace(replaceFileQuestion(path));
}

/** One entry an extraction would write: its stored name, and whether it is a file. */
export interface PlannedEntry {
  name: string;
  isFile: boolean;
}

interface EntryNode {
  children: Map<string, EntryNode>;
  file: boolean;
}

function joinBelow(folder: string, name: string): string {
  return folder.endsWith("/") ? `${folder}${name}` : `${folder}/${name}`;
}

async function inBatches<T>(items: readonly T[], check: (item: T) => Promise<boolean>): Promise<boolean[]> {
  const answers: boolean[] = [];
  for (let start = 0; start < items.length; start += CHECKS_IN_FLIGHT) {
    answers.push(...(await Promise.all(items.slice(start, start + CHECKS_IN_FLIGHT).map(check))));
  }
  return answers;
}

/**
 * How many of the files the entries would write exist below `folder` already. Entries the
 * extraction refuses and folder entries are left out; each distinct target counts once. The
 * walk goes level by level and only looks below names that exist, so a fresh destination costs
 * one check.
 */
export async function countExistingEntries(folder: string, entries: readonly PlannedEntry[]): Promise<number> {
  const root: EntryNode = { children: new Map(), file: false };
  for (const entry of entries) {
    if (!entry.isFile || entryRefusal(entry.name) !== null) continue;
    const components = entryComponents(entry.name);
    if (components.length === 0) continue;
    let node = root;
    for (const component of components) {
      let child = node.children.get(component);
      if (child === undefined) {
        child = { children: new Map(), file: false };
        node.children.set(component, child);
      }
      node = child;
    }
    node.file = true;
  }
  if (root.children.size === 0 || !(await pathExists(folder))) return 0;

  let count = 0;
  let level: { path: string; node: EntryNode }[] = [{ path: folder, node: root }];
  while (level.length > 0) {
    const candidates = level.flatMap(({ path, node }) =>
      [...node.children].map(([name, child]) => ({ path: joinBelow(path, name), node: child })),
    );
    const found = await inBatches(candidates, (candidate) => pathExists(candidate.path));
    level = [];
    candidates.forEach((candidate, index) => {
      if (found[index] !== true) return;
      if (candidate.node.file) count += 1;
      if (candidate.node.children.size > 0) level.push(candidate);
    });
  }
  return count;
}

/**
 * True when the extraction may go ahead: none of its files exists below `folder`, or the user
 * chose to replace the ones that do. False (nothing may be sent) when the user cancelled.
 */
export async function mayReplaceEntries(folder: string, entries: readonly PlannedEntry[]): Promise<boolean> {
  const count = await countExistingEntries(folder, entries);
  if (count === 0) return true;
  return askToReplace(replaceEntriesQuestion(count, folder));
}

/**
 * How many of the files a command would write into `folder` (each named by its full path)
 * exist already; a folder that is not there costs one check.
 */
export async function countExistingFiles(folder: string, paths: readonly string[]): Promise<number> {
  const distinct = [...new Set(paths)];
  if (distinct.length === 0 || !(await pathExists(folder))) return 0;
  const found = await inBatches(distinct, pathExists);
  return found.filter(Boolean).length;
}

/**
 * True when the command may write the files into `folder`: none of them exists, or the user
 * chose to replace the ones that do. False (nothing may be sent) when the user cancelled.
 */
export async function mayReplaceFiles(folder: string, paths: readonly string[]): Promise<boolean> {
  const count = await countExistingFiles(folder, paths);
  if (count === 0) return true;
  return askToReplace(replaceEntriesQuestion(count, folder));
}
