// What an inspection of a CSV file found: its data rows and header columns, and the key the
// deduplication will compare rows by.

import type { CsvInspection } from "../../lib/types";
import { formatCount } from "../../lib/format";
import { activeKeyText } from "./csvText";
import FactTiles from "./FactTiles";

interface CsvFactsProps {
  facts: CsvInspection;
  keyColumns: readonly string[];
}

export default function CsvFacts({ facts, keyColumns }: CsvFactsProps) {
  const tiles = [
    { id: "rows", label: "Total Rows", value: formatCount(facts.total_rows) },
    { id: "columns", label: "Total Columns", value: formatCount(facts.total_columns) },
    { id: "key", label: "Active Deduplication Key", value: activeKeyText(keyColumns) },
  ];
  return (
    <FactTiles
      testId="documents-csv-facts"
      idPrefix="documents-csv-facts"
      tiles={tiles}
      columns="md:grid-cols-[1fr_1fr_2fr]"
    />
  );
}
