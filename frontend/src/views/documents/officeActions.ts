// What the office tab's fields and button do, on documentsStore. A conversion first checks what
// the page can check on the file the back end will really write (the output, with the format
// added when it has no extension): one that names no file or is the source is refused, one that
// exists is replaced only when the user says so. Then it sets the busy flag, clears the error
// and the last answer, awaits the call and stores the answer or the error text.
//
// The output follows the source (after a pause in typing; a chosen or dropped source at once)
// and the format until the user edits it; a format chosen later also changes the extension of
// an edited output.

import { convert_office_doc } from "../../lib/commands";
import { errorMessage } from "../../lib/ipc";
import { cleanPath, fileNameOf, samePath } from "../../lib/paths";
import { mayReplaceFile } from "../../lib/replaceGuard";
import { documentsStore, officeActionOnce, officeProposalPause } from "./documentsStore";
import {
  OFFICE_OUTPUT_IS_SOURCE,
  OFFICE_OUTPUT_NAMES_NO_FILE,
  type OfficeFormat,
  outputInFormat,
  proposedOfficeOutput,
  writtenOfficePath,
} from "./officeText";

const store = documentsStore;

function proposeOutput(): void {
  store.update((current) =>
    current.officeOutputEdited
      ? {}
      : { officeOutput: proposedOfficeOutput(cleanPath(current.officeSource), current.officeFormat) ?? "" },
  );
}

export function changeOfficeSource(text: string): void {
  // A result belongs to the settings it ran with: a change of the form takes it away.
  store.set({ officeSource: text, officeResult: null });
  officeProposalPause.schedule(proposeOutput);
}

/** A dialog or a drop chose the source: the output follows it at once. */
export function chooseOfficeSource(): void {
  officeProposalPause.cancel();
  proposeOutput();
}

export function changeOfficeOutput(text: string): void {
  store.set({ officeOutput: text, officeOutputEdited: text.trim() !== "", officeResult: null });
}

export function chooseOfficeFormat(format: OfficeFormat): void {
  officeProposalPause.flush();
  store.set({ officeResult: null });
  store.update((current) => {
    const output = cleanPath(current.officeOutput);
    if (!current.officeOutputEdited) {
      return {
        officeFormat: format,
        officeOutput: proposedOfficeOutput(cleanPath(current.officeSource), format) ?? "",
      };
    }
    const changed = outputInFormat(output, format, cleanPath(current.officeSource));
    return { officeFormat: format, ...(changed === null ? {} : { officeOutput: changed }) };
  });
}

export const convertDocument = () =>
  officeActionOnce(async () => {
    officeProposalPause.flush();
    const state = store.get();
    const source = cleanPath(state.officeSource);
    const output = cleanPath(state.officeOutput);
    const format = state.officeFormat;
    if (source === "" || output === "" || state.officeBusy) return;
    if (fileNameOf(output) === "") {
      store.set({ officeError: OFFICE_OUTPUT_NAMES_NO_FILE, officeResult: null });
      return;
    }
    const written = writtenOfficePath(output, format);
    if (samePath(written, source)) {
      store.set({ officeError: OFFICE_OUTPUT_IS_SOURCE, officeResult: null });
      return;
    }
    if (!(await mayReplaceFile(written))) return;
    store.set({ officeBusy: true, officeError: null, officeResult: null });
    try {
      store.set({
        officeResult: await convert_office_doc({ source_path: source, output_path: output, target_format: format }),
      });
    } catch (failure) {
      store.set({ officeError: errorMessage(failure) });
    } finally {
      store.set({ officeBusy: false });
    }
  });
