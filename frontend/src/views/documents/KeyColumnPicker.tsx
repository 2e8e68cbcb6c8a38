// The headers of the inspected file as toggle buttons: each chosen header joins the key the
// deduplication compares rows by, in the order chosen. A header name that several columns
// share is one choice (the back end takes the first column of that name).

interface KeyColumnPickerProps {
  headers: readonly string[];
  chosen: readonly string[];
  onToggle: (header: string) => void;
}

export default function KeyColumnPicker({ headers, chosen, onToggle }: KeyColumnPickerProps) {
  return (
    <div className="flex flex-col gap-2">
      <p className="text-sm font-semibold text-slate-300">
        Select Key Columns for Duplicate Comparison (Leave unselected to deduplicate entire row):
      </p>
      <div data-testid="documents-csv-keys" className="flex flex-wrap gap-2">
        {headers.map((header, index) => {
          const picked = chosen.includes(header);
          return (
            <button
              // Header names may repeat: the position tells the buttons apart.
              key={index}
              type="button"
              data-testid="documents-csv-key"
              data-header={header}
              aria-pressed={picked}
              onClick={() => {
                onToggle(header);
              }}
              className={`max-w-full rounded-lg px-3 py-1.5 font-mono text-xs font-semibold break-all ${
                picked
                  ? "bg-sky-600 text-sky-50"
                  : "border border-slate-700 bg-porcelain text-slate-300 hover:text-slate-100"
              }`}
            >
              {header === "" ? <span className="italic">(empty header)</span> : header}
            </button>
          );
        })}
      </div>
    </div>
  );
}
