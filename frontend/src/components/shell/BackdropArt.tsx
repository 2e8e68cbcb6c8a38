// The decorative waves in the lower right corner of the page, behind all content.

/** Back to front: each wave's name, its gradient's two colours and its outline. */
const WAVES = [
  { name: "sand", from: "#F3E3C9", to: "#ECDCC0", d: "M760 900 C 900 760, 1040 700, 1180 690 C 1300 682, 1380 640, 1440 560 L 1440 900 Z" },
  { name: "sage", from: "#DFE7C3", to: "#CBD9A6", d: "M880 900 C 1000 800, 1120 760, 1240 750 C 1340 742, 1400 700, 1440 650 L 1440 900 Z" },
  { name: "mint", from: "#CDEBE4", to: "#A9DBD1", d: "M1000 900 C 1100 840, 1200 815, 1300 808 C 1370 803, 1420 780, 1440 750 L 1440 900 Z" },
  { name: "blue", from: "#CFE1EC", to: "#A7C6DA", d: "M1120 900 C 1200 870, 1290 855, 1360 852 C 1400 850, 1425 840, 1440 830 L 1440 900 Z" },
];

export default function BackdropArt() {
  return (
    <svg
      aria-hidden="true"
      focusable="false"
      className="pointer-events-none absolute inset-0 z-0 h-full w-full"
      viewBox="0 0 1440 900"
      preserveAspectRatio="xMidYMid slice"
    >
      <defs>
        {WAVES.map((wave) => (
          <linearGradient key={wave.name} id={`qrv-wave-${wave.name}`} x1="0" y1="0" x2="1" y2="1">
            <stop offset="0%" stopColor={wave.from} />
            <stop offset="100%" stopColor={wave.to} />
          </linearGradient>
        ))}
      </defs>
      <g opacity="0.85">
        {WAVES.map((wave) => (
          <path key={wave.name} fill={`url(#qrv-wave-${wave.name})`} d={wave.d} />
        ))}
      </g>
      <circle cx="1350" cy="120" r="140" fill="#F5E6D6" opacity="0.7" />
      <circle cx="1270" cy="210" r="46" fill="#DFE7C3" opacity="0.8" />
    </svg>
  );
}
