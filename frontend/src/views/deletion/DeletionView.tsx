// The Secure Erasure page: targets are collected, inspected by a preflight, shredded behind a
// two-stage authorisation with the chosen standard and media class, and the deletion
// certificates of the run can be verified and copied. All state lives in deletionStore.

import { ShieldCheck } from "lucide-react";

import { useStoreField } from "../../lib/viewStore";
import Pill from "../../components/Pill";
import ViewHeader from "../../components/ViewHeader";
import AuthorizationGate from "./AuthorizationGate";
import { deletionStore } from "./deletionStore";
import { VIEW_HEADER } from "./deletionText";
import DeletionResultPanel from "./DeletionResultPanel";
import PreflightReport from "./PreflightReport";
import TargetsPanel from "./TargetsPanel";

export default function DeletionView() {
  const [preview] = useStoreField(deletionStore, "preview");
  const [result] = useStoreField(deletionStore, "result");
  const [remains] = useStoreField(deletionStore, "remains");

  return (
    <div data-testid="view-deletion" className="mx-auto flex max-w-6xl flex-col gap-6 pb-12">
      <ViewHeader
        {...VIEW_HEADER}
        aside={<Pill testId="deletion-guard-badge" text="System Guard Active" tone="emerald" icon={ShieldCheck} />}
      />

      <TargetsPanel />

      {preview !== null && (
        <>
          <PreflightReport preview={preview} />
          <AuthorizationGate preview={preview} />
        </>
      )}

      {result !== null && <DeletionResultPanel result={result} remains={remains} />}
    </div>
  );
}

