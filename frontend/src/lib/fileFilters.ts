// Named file-filter presets for the file dialogs; each ends with the catch-all filter.

import type { DialogFilter } from "./types";

const ALL_FILES: DialogFilter = { name: "All Files", extensions: ["*"] };

function preset(name: string, extensions: string[]): DialogFilter[] {
  return [{ name, extensions }, ALL_FILES];
}

export const fileFilterPresets = {
  video: preset("Video Files", [
    "mp4", "mkv", "avi", "mov", "webm", "flv", "wmv", "m4v", "ts", "m2ts", "ogv", "3gp", "gif", "vob", "mpg", "mpeg",
  ]),
  audio: preset("Audio Files", [
    "mp3", "aac", "wav", "flac", "ogg", "opus", "m4a", "wma", "aiff", "aif", "ac3", "amr", "m4r",
  ]),
  image: preset("Image Files", [
    "png", "jpg", "jpeg", "webp", "gif", "bmp", "ico", "tiff", "tif", "qoi", "tga", "avif",
  ]),
  pdf: preset("PDF Documents", ["pdf"]),
  csv: preset("Tabular Files", ["csv", "tsv", "txt"]),
  office: preset("Office & Readable Documents", [
    "pdf", "docx", "doc", "rtf", "odt", "txt", "md", "html", "epub", "xlsx", "xls", "ods", "csv", "pptx", "ppt", "odp",
  ]),
  archive: preset("Archive Files", ["zip", "tar", "gz", "tgz"]),
  vault: preset("Crypto Vaults", ["vault", "bin", "enc"]),
  qrvVault: preset("QRV Encrypted Vaults (.qrvv)", ["qrvv"]),
  encryptedFile: preset("QRV Encrypted Files (.enc)", ["enc"]),
  rawImage: preset("Raw Disk Images", ["raw", "img", "dd", "iso", "bin"]),
  email: preset("Email Files", ["eml", "msg"]),
  document: preset("Text & Documents", ["pdf", "txt", "docx", "csv", "json", "eml", "xml", "html"]),
} as const satisfies Record<string, readonly DialogFilter[]>;

export type FileFilterPreset = keyof typeof fileFilterPresets;
