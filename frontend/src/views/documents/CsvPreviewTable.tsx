// "Data Sample Preview (First 25 Rows)": the headers and the first data rows as read. Rows may
// hold more or fewer fields than the header: the table is as wide as the widest row, a column
// without a header shows a dash in the head, and a field a row lacks is shaded. Long fields
// wrap (line breaks inside a field are kept); a table wider than its card scrolls sideways in
// its own frame, never the page.

import { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";
import { previewWidth } from "./csvText";

interface CsvPreviewTableProps {
  headers: readonly string[];
  rows: readonly (readonly string[])[];
}

const CELL = "border-t border-slate-800 px-3 py-1.5 align-top";
const TEXT = "max-w-64 whitespace-pre-wrap break-words";

export default function CsvPreviewTable({ headers, rows }: CsvPreviewTableProps) {
  const width = previewWidth(headers, rows);
  const columns = Array.from({ length: width }, (_, index) => index);
  return (
    <div className="flex flex-col gap-2">
      <h4 className={FIELD_LABEL_CLASS}>Data Sample Preview (First 25 Rows)</h4>
      {width === 0 ? (
        <p
          data-testid="documents-csv-preview-empty"
          className="rounded-xl border border-dashed border-slate-700 px-4 py-4 text-center text-sm text-slate-400"
        >
          The file holds no rows.
        </p>
      ) : (
        <div
          data-testid="documents-csv-preview"
          data-scroll-sideways=""
          role="region"
          aria-label="Data Sample Preview"
          tabIndex={0}
          className="max-h-[28rem] overflow-auto rounded-xl border border-slate-800 bg-porcelain"
        >
          <table className="w-max min-w-full border-collapse text-left font-mono text-xs text-slate-200">
            <thead>
              <tr>
                {columns.map((column) => {
                  const header = headers[column];
                  return (
                    <th
                      key={column}
                      scope="col"
                      data-testid="documents-csv-preview-header"
                      className="sticky top-0 bg-slate-950 px-3 py-2 align-bottom font-semibold text-slate-100"
                    >
                      <div className={TEXT}>
                        {header === undefined ? (
                          <span title="No header for this field" className="text-slate-500">
                            —
                          </span>
                        ) : header === "" ? (
                          <span className="text-slate-500 italic">(empty header)</span>
                        ) : (
                          header
                        )}
                      </div>
                    </th>
                  );
                })}
              </tr>
            </thead>
            <tbody>
              {rows.map((row, rowIndex) => (
                <tr
                  key={rowIndex}
                  data-testid="documents-csv-preview-row"
                  data-fields={row.length}
                  title={
                    row.length === headers.length
                      ? undefined
                      : `This row has ${String(row.length)} field(s); the header has ${String(headers.length)}.`
                  }
                >
                  {columns.map((column) => {
                    const field = row[column];
                    return field === undefined ? (
                      <td key={column} data-missing="" className={`${CELL} bg-slate-950`} />
                    ) : (
                      <td key={column} data-testid="documents-csv-preview-cell" className={CELL}>
                        <div className={TEXT}>{field}</div>
                      </td>
                    );
                  })}
                </tr>
              ))}
            </tbody>
          </table>
          {rows.length === 0 && (
            <p className="border-t border-slate-800 px-4 py-3 text-center text-sm text-slate-400">No data rows.</p>
          )}
        </div>
      )}
    </div>
  );
}
