// The decorative waves in the lower right corner of the page, behind all content.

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
        <linearGradient id="qrv-wave-sand" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0%" stopColor="#F3E3C9" />
          <stop offset="100%" stopColor="#ECDCC0" />
        </linearGradient>
        <linearGradient id="qrv-wave-sage" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0%" stopColor="#DFE7C3" />
          <stop offset="100%" stopColor="#CBD9A6" />
        </linearGradient>
        <linearGradient id="qrv-wave-mint" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0%" stopColor="#CDEBE4" />
          <stop offset="100%" stopColor="#A9DBD1" />
        </linearGradient>
        <linearGradient id="qrv-wave-blue" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0%" stopColor="#CFE1EC" />
          <stop offset="100%" stopColor="#A7C6DA" />
        </linearGradient>
      </defs>
      <g opacity="0.85">
        <path
          fill="url(#qrv-wave-sand)"
          d="M760 900 C 900 760, 1040 700, 1180 690 C 1300 682, 1380 640, 1440 560 L 1440 900 Z"
        />
        <path
          fill="url(#qrv-wave-sage)"
          d="M880 900 C 1000 800, 1120 760, 1240 750 C 1340 742, 1400 700, 1440 650 L 1440 900 Z"
        />
        <path
          fill="url(#qrv-wave-mint)"
          d="M1000 900 C 1100 840, 1200 815, 1300 808 C 1370 803, 1420 780, 1440 750 L 1440 900 Z"
        />
        <path
          fill="url(#qrv-wave-blue)"
          d="M1120 900 C 1200 870, 1290 855, 1360 852 C 1400 850, 1425 840, 1440 830 L 1440 900 Z"
        />
      </g>
      <circle cx="1350" cy="120" r="140" fill="#F5E6D6" opacity="0.7" />
      <circle cx="1270" cy="210" r="46" fill="#DFE7C3" opacity="0.8" />
    </svg>
  );
}
