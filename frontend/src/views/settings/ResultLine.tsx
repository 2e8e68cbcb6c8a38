// The result line under one of the maintenance buttons.

interface ResultLineProps {
  testId: string;
  ok: boolean;
  text: string;
}

export default function ResultLine({ testId, ok, text }: ResultLineProps) {
  return (
    <p
      data-testid={testId}
      data-ok={ok ? "true" : "false"}
      className={`mt-3 text-center font-mono text-xs break-all ${ok ? "text-emerald-400" : "text-rose-400"}`}
    >
      {text}
    </p>
  );
}
