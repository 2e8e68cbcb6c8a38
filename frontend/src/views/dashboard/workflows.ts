// The Dashboard's seven workflow cards and the colour pairs they take by position.

import { Archive, FileText, HardDrive, Lock, type LucideIcon, Search, Sparkles, Video } from "lucide-react";

import type { ViewId } from "../../lib/views";

export interface Workflow {
  title: string;
  description: string;
  icon: LucideIcon;
  view: ViewId;
  badge: string;
}

export const workflows: readonly Workflow[] = [
  {
    title: "Duplicate & File Inspector",
    description: "Multi-threaded BLAKE3 cryptographic deduplication and fast regex search.",
    icon: Search,
    view: "inspector",
    badge: "Module H (Native)",
  },
  {
    title: "Document Studio & PDF",
    description: "Split, merge, rotate PDFs natively; batch convert Office documents via headless engines.",
    icon: FileText,
    view: "documents",
    badge: "Module B",
  },
  {
    title: "Media & Audio Transcoder",
    description: "Batch transcode video/audio containers and optimize images (WebP/PNG/JPEG).",
    icon: Video,
    view: "media",
    badge: "Module C",
  },
  {
    title: "Safe Archive Manager",
    description: "Create and decompress ZIP, TAR and TAR.GZ archives with anti-traversal and bomb protection.",
    icon: Archive,
    view: "archives",
    badge: "Module D (Native)",
  },
  {
    title: "Authenticated Crypto Vaults",
    description: "AES-256-GCM containers, Argon2id key derivation, and BIP39 emergency recovery phrases.",
    icon: Lock,
    view: "vaults",
    badge: "Module E (Native)",
  },
  {
    title: "Raw Disk Imaging & Recovery",
    description: "Read-only physical bitstream disk imaging, SHA-256 checkpoints, and signature carving.",
    icon: HardDrive,
    view: "recovery",
    badge: "Module A (Elevated)",
  },
  {
    title: "Productivity & Opt-In AI",
    description:
      "Batch file renamer with undo manifests, folder synchronization, EML inspection, and privacy-preserving document intelligence.",
    icon: Sparkles,
    view: "productivity",
    badge: "Modules H & I",
  },
];

export interface CardColours {
  /** Start of the card's gradient (it runs to slate-900). */
  card: string;
  chip: string;
}

// Full class names, so the style sheet generator finds them.
export const cardColours: readonly CardColours[] = [
  { card: "from-amber-950", chip: "bg-amber-800 text-amber-300" },
  { card: "from-teal-950", chip: "bg-teal-800 text-teal-300" },
  { card: "from-cyan-950", chip: "bg-cyan-800 text-cyan-300" },
  { card: "from-emerald-950", chip: "bg-emerald-800 text-emerald-300" },
  { card: "from-purple-950", chip: "bg-purple-800 text-purple-300" },
  { card: "from-rose-950", chip: "bg-rose-800 text-rose-300" },
];
