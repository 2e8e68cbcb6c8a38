// The result line of one of the maintenance actions: a line under its button, or a box.

interface ResultLineProps {
  testId: string;
  ok: boolean;
  text: string;
  boxed?: boolean;
}

const LOOKS = {
  line: { frame: "text-center", ok: "text-emerald-400", failed: "text-rose-400" },
  box: {
    frame: "rounded-xl border px-4 py-2.5",
    ok: "border-sky-800 bg-sky-950 text-sky-300",
    failed: "border-rose-800 bg-rose-950 text-rose-300",
  },
};

export default function ResultLine({ testId, ok, text, boxed = false }: ResultLineProps) {
  const look = LOOKS[boxed ? "box" : "line"];
  return (
    <p
      data-testid={testId}
      data-ok={ok ? "true" : "false"}
      className={`font-mono text-xs break-all ${look.frame} ${ok ? look.ok : look.failed}`}
    >
      {text}
    </p>
  );
}
