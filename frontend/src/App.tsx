// The page's frame for now: the product heading, a subtitle, the storage status and the last
// dropped file.
import { ShieldCheck } from "lucide-react";

import DropNotice from "./components/DropNotice";
import StatusLine from "./components/StatusLine";

export default function App() {
  return (
    <main className="flex h-screen w-screen flex-col items-center justify-center gap-8 px-8 text-center">
      <h1 className="text-8xl font-bold tracking-tight text-white">Corvane</h1>
      <p className="flex items-center gap-2 text-2xl text-slate-300">
        <ShieldCheck aria-hidden="true" className="h-7 w-7 text-emerald-400" />
        Local-first desktop workbench
      </p>
      <StatusLine />
      <DropNotice />
    </main>
  );
}
