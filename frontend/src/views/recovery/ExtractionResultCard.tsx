// The answer of a finished extraction: its time, the number of files and bytes written, and the
// paths written (only those on screen are rendered: a selection can be thousands).

import FactGrid from "../../components/FactGrid";
import VirtualList from "../../components/VirtualList";
import { formatBytes } from "../../lib/format";
import type { CarveExtractionResult } from "../../lib/types";
import SuccessCard from "./SuccessCard";

interface ExtractionResultCardProps {
  result: CarveExtractionResult;
}

export default function ExtractionResultCard({ result }: ExtractionResultCardProps) {
  const files = result.extracted_files;
  return (
    <SuccessCard prefix="recovery-extraction" title="Carved Files Recovered Successfully" result={result}>
      <FactGrid
        testId="recovery-extraction-facts"
        facts={[
          { key: "count", label: "Recovered Files", value: String(result.extracted_count) },
          { key: "bytes", label: "Total Recovered Bytes", value: formatBytes(result.total_bytes_extracted) },
        ]}
      />
      {files.length > 0 && (
        <VirtualList
          testId="recovery-extracted-files"
          role="list"
          count={files.length}
          maxHeight="16rem"
          boxClassName="rounded-xl border border-slate-800 bg-porcelain"
          itemKey={(index) => index}
          estimateHeight={() => 28}
          renderItem={(index) => (
            <p
              role="listitem"
              data-testid="recovery-extracted-file"
              className="px-4 py-1.5 font-mono text-xs break-all text-slate-200"
            >
              {files[index] ?? ""}
            </p>
          )}
        />
      )}
    </SuccessCard>
  );
}
