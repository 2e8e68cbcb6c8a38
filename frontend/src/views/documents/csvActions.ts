// What the CSV tab's fields and buttons do, on documentsStore. An inspection reads the source
// and shows its headers, counts and first rows; a deduplication writes the inspected file
// without its repeated rows. Each action does nothing while its required fields are blank or
// the other runs; the deduplication first checks what the page can check (an output that
// names no file or is the source is refused, an output that exists is replaced only when the
// user says so), then sets the busy flag, clears the error and the last answer, awaits the call
// and stores the answer or the error text.
//
// The output follows the source (after a pause in typing; a chosen or dropped source at once)
// until the user edits it; an inspection that finds it empty proposes one of its own.

import { deduplicate_csv, inspect_csv } from "../../lib/commands";
import { errorMessage } from "../../lib/ipc";
import { cleanPath, fileNameOf, samePath } from "../../lib/paths";
import { mayReplaceFile } from "../../lib/replaceGuard";
import { type CsvAction, type DocumentsState, csvActionOnce, csvProposalPause, documentsStore } from "./documentsStore";
import {
  CSV_OUTPUT_IS_SOURCE,
  CSV_OUTPUT_NAMES_NO_FILE,
  PREVIEW_LIMIT,
  cleanCsvPathFor,
  deduplicatedCsvPathFor,
  toggledColumns,
} from "./csvText";

const store = documentsStore;

// ---- The source and the output that follows it

function proposeOutput(): void {
  store.update((current) =>
    current.csvOutputEdited ? {} : { csvOutput: cleanCsvPathFor(cleanPath(current.csvSource)) ?? "" },
  );
}

export function changeCsvSource(text: string): void {
  const source = cleanPath(text);
  store.update((current) => ({
    csvSource: text,
    // A result belongs to the settings it ran with: a change of the form takes it away.
    csvResult: null,
    // The headers shown (and the columns chosen from them) belong to another file once the path changes.
    ...(current.csvInspection !== null && current.csvInspection.path !== source
      ? { csvInspection: null, csvKeyColumns: [] }
      : {}),
  }));
  csvProposalPause.schedule(proposeOutput);
}

/** A dialog or a drop chose the source: the output follows it at once. */
export function chooseCsvSource(): void {
  csvProposalPause.cancel();
  proposeOutput();
}

export function changeCsvOutput(text: string): void {
  store.set({ csvOutput: text, csvOutputEdited: text.trim() !== "", csvResult: null });
}

export function toggleKeyColumn(header: string): void {
  store.update((current) => ({ csvKeyColumns: toggledColumns(current.csvKeyColumns, header), csvResult: null }));
}

export function setCsvTrim(trim: boolean): void {
  store.set({ csvTrim: trim, csvResult: null });
}

export function setCsvCaseSensitive(caseSensitive: boolean): void {
  store.set({ csvCaseSensitive: caseSensitive, csvResult: null });
}

// ---- Running one action

type Answer = Partial<DocumentsState>;

async function run(action: CsvAction, call: () => Promise<Answer>): Promise<void> {
  store.set({ csvBusy: true, csvRunning: action, csvError: null, csvResult: null });
  try {
    store.set(await call());
  } catch (failure) {
    store.set({ csvError: errorMessage(failure) });
  } finally {
    store.set({ csvBusy: false, csvRunning: null });
  }
}

export const inspectCsv = () =>
  csvActionOnce(async () => {
    // A source typed just now proposes its output before the inspection looks at it.
    csvProposalPause.flush();
    const source = cleanPath(store.get().csvSource);
    if (source === "" || store.get().csvBusy) return;
    store.set({ csvInspection: null });
    await run("inspect", async () => {
      const facts = await inspect_csv(source, PREVIEW_LIMIT);
      const output = cleanPath(store.get().csvOutput);
      return {
        csvInspection: { path: source, facts },
        csvKeyColumns: [],
        ...(output === "" ? { csvOutput: deduplicatedCsvPathFor(source) ?? "" } : {}),
      };
    });
  });

export const deduplicateCsv = () =>
  csvActionOnce(async () => {
    csvProposalPause.flush();
    const state = store.get();
    const source = cleanPath(state.csvSource);
    const output = cleanPath(state.csvOutput);
    if (source === "" || output === "" || state.csvBusy) return;
    if (fileNameOf(output) === "") {
      store.set({ csvError: CSV_OUTPUT_NAMES_NO_FILE, csvResult: null });
      return;
    }
    if (samePath(output, source)) {
      store.set({ csvError: CSV_OUTPUT_IS_SOURCE, csvResult: null });
      return;
    }
    if (!(await mayReplaceFile(output))) return;
    const { csvKeyColumns, csvTrim, csvCaseSensitive } = store.get();
    await run("deduplicate", async () => ({
      csvResult: await deduplicate_csv({
        source_csv: source,
        output_csv: output,
        key_columns: csvKeyColumns.length === 0 ? null : [...csvKeyColumns],
        trim_whitespace: csvTrim,
        case_sensitive: csvCaseSensitive,
      }),
    }));
  });
