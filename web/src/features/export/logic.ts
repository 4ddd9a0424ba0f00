// What the export, images-to-PDF and text-recognition dialogs compute without
// the DOM: the engine's arguments, the names of the files an export writes,
// the order of a list of images, and the sentences shown afterwards.

import { baseName, dirName, stripPdfExtension } from '../../logic/format';
import { formatRanges } from '../../logic/pages';
import type { ScopeKind } from '../../ui/forms';

// ---- Export ---------------------------------------------------------------------

export type ExportKind = 'png' | 'jpg' | 'webp' | 'txt' | 'docx' | 'md' | 'html';

export interface ExportFormat {
  kind: ExportKind;
  label: string;
  /** Name of the file type in the save dialog's filter. */
  filter: string;
  extensions: string[];
  /** One file per page, at a resolution. */
  image: boolean;
  quality: boolean;
}

export const EXPORT_FORMATS: readonly ExportFormat[] = [
  { kind: 'png', label: 'PNG image', filter: 'PNG images', extensions: ['png'], image: true, quality: false },
  { kind: 'jpg', label: 'JPEG image', filter: 'JPEG images', extensions: ['jpg', 'jpeg'], image: true, quality: true },
  { kind: 'webp', label: 'WebP image (lossless)', filter: 'WebP images', extensions: ['webp'], image: true, quality: false },
  { kind: 'txt', label: 'Plain text', filter: 'Text files', extensions: ['txt'], image: false, quality: false },
  { kind: 'docx', label: 'Word document (DOCX)', filter: 'Word documents', extensions: ['docx'], image: false, quality: false },
  { kind: 'md', label: 'Markdown', filter: 'Markdown files', extensions: ['md'], image: false, quality: false },
  { kind: 'html', label: 'Web page (HTML)', filter: 'Web pages', extensions: ['html', 'htm'], image: false, quality: false },
];

export function exportFormat(kind: ExportKind): ExportFormat {
  return EXPORT_FORMATS.find((f) => f.kind === kind) ?? EXPORT_FORMATS[0];
}

export const DPI_RANGE = { min: 36, max: 1200, default: 150 } as const;
export const QUALITY_RANGE = { min: 30, max: 100, default: 90 } as const;

export interface ExportRequest {
  kind: ExportKind;
  /** 0-based pages in the order chosen. */
  pages: number[];
  pageCount: number;
  dpi?: number;
  quality?: number;
}

export interface ExportOptions {
  kind: ExportKind;
  dpi?: number;
  quality?: number;
  pages?: number[];
}

function isWholeDocument(pages: number[], pageCount: number): boolean {
  return pages.length === pageCount && pages.every((p, i) => p === i);
}

/** The `options` of the export command: resolution and quality only where the format has them. */
export function exportOptions(req: ExportRequest): ExportOptions {
  const f = exportFormat(req.kind);
  const out: ExportOptions = { kind: req.kind };
  if (f.image && req.dpi !== undefined) out.dpi = req.dpi;
  if (f.quality && req.quality !== undefined) out.quality = req.quality;
  // The whole document travels as "every page", whatever its length.
  if (!isWholeDocument(req.pages, req.pageCount)) out.pages = [...req.pages];
  return out;
}

/** A whole number within a range, or the sentence that says what is wrong. */
export function readWhole(text: string, min: number, max: number, what: string): number | string {
  const v = Number(text.trim());
  if (text.trim() === '' || !Number.isInteger(v) || v < min || v > max) return `Enter ${what} from ${min} to ${max}.`;
  return v;
}

/** Several image files go into a folder; one image or one text document is saved as a file. */
export function exportsToFolder(kind: ExportKind, pageCount: number): boolean {
  return exportFormat(kind).image && pageCount > 1;
}

/** Digits of the page numbers in the names of exported images (at least two, as the engine writes them). */
export function pageNumberWidth(pageCount: number): number {
  return Math.max(2, String(Math.max(pageCount, 1)).length);
}

/** The name the engine gives the image of `page` when several are exported from a document of `pageCount` pages. */
export function pageFileName(stem: string, page: number, pageCount: number, kind: ExportKind): string {
  return `${stem}-${String(page + 1).padStart(pageNumberWidth(pageCount), '0')}.${kind}`;
}

/** The document's name without ".pdf", usable as a file name. */
export function exportStem(docName: string): string {
  const stem = stripPdfExtension(docName).replace(/[/\\]/g, '_').trim();
  return stem || 'document';
}

/** The file name offered by the save dialog for an export of `pages`. */
export function suggestedExportName(docName: string, kind: ExportKind, pages: number[], pageCount: number): string {
  const stem = exportStem(docName);
  if (exportFormat(kind).image && pages.length === 1) return pageFileName(stem, pages[0], pageCount, kind);
  if (!isWholeDocument(pages, pageCount) && pages.length) {
    return `${stem} (pages ${formatRanges(pages).replace(/, /g, ',')}).${kind}`;
  }
  return `${stem}.${kind}`;
}

/** The path handed to the engine for an export of several images into `folder`. */
export function folderExportPath(folder: string, docName: string, kind: ExportKind): string {
  const sep = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
  const base = folder.endsWith(sep) ? folder : folder + sep;
  return `${base}${exportStem(docName)}.${kind}`;
}

/** Names of the first files an export into a folder writes, for the dialog's hint. */
export function previewNames(docName: string, kind: ExportKind, pages: number[], pageCount: number): string {
  const stem = exportStem(docName);
  const names = pages.slice(0, 2).map((p) => `“${pageFileName(stem, p, pageCount, kind)}”`);
  return pages.length > 2 ? `${names.join(', ')} and so on` : names.join(' and ');
}

export interface JobDone {
  outputs: string[];
  state: unknown;
  skipped: number;
}

/** The sentence that tells where an export went. */
export function describeOutputs(outputs: string[]): string {
  if (!outputs.length) return 'Nothing was written.';
  if (outputs.length === 1) return `Wrote “${baseName(outputs[0])}” to ${dirName(outputs[0]) || 'the current folder'}.`;
  const folders = new Set(outputs.map(dirName));
  const where = folders.size === 1 ? ` to ${dirName(outputs[0])}` : '';
  return `Wrote ${outputs.length} files${where}.`;
}

// ---- Images to PDF ----------------------------------------------------------------

export type ImagePageSize = 'image' | 'a4' | 'letter';

export const PAGE_SIZES: readonly { value: ImagePageSize; label: string; hint: string }[] = [
  { value: 'a4', label: 'A4', hint: 'Each image is scaled to fit an A4 page with a 12.7 mm margin, turned to landscape for wide images.' },
  { value: 'letter', label: 'Letter', hint: 'Each image is scaled to fit a Letter page with a half-inch margin, turned to landscape for wide images.' },
  { value: 'image', label: 'Same as the image', hint: 'Each page takes the size of its image at 96 pixels per inch, with no margin.' },
];

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp'] as const;

/** Whether the engine admits a file by its name (it reads the content to tell the format). */
export function isSupportedImage(path: string): boolean {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return false;
  return (IMAGE_EXTENSIONS as readonly string[]).includes(name.slice(dot + 1).toLowerCase());
}

/** Adds chosen files to the list: images not yet listed, in the order chosen; the others come back apart. */
export function addImages(list: readonly string[], chosen: readonly string[]): { list: string[]; refused: string[] } {
  const out = [...list];
  const refused: string[] = [];
  for (const p of chosen) {
    if (!isSupportedImage(p)) refused.push(p);
    else if (!out.includes(p)) out.push(p);
  }
  return { list: out, refused };
}

/** The list with the entry at `from` moved to position `to` (clamped); unchanged when `from` is outside it. */
export function moveImage(list: readonly string[], from: number, to: number): string[] {
  const out = [...list];
  if (from < 0 || from >= out.length) return out;
  const [item] = out.splice(from, 1);
  out.splice(Math.max(0, Math.min(to, out.length)), 0, item);
  return out;
}

export function removeImage(list: readonly string[], at: number): string[] {
  return list.filter((_, i) => i !== at);
}

/** Sorts by file name as a person reads it ("scan 2" before "scan 10"). */
export function sortByName(list: readonly string[]): string[] {
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
  return [...list].sort((a, b) => collator.compare(baseName(a), baseName(b)));
}

/** The name offered for the new PDF: the image's own for one image, else the folder's. */
export function suggestedPdfName(images: readonly string[]): string {
  if (images.length === 1) {
    const name = baseName(images[0]);
    const dot = name.lastIndexOf('.');
    return `${dot > 0 ? name.slice(0, dot) : name}.pdf`;
  }
  const folder = baseName(dirName(images[0] ?? ''));
  return folder ? `${folder}.pdf` : 'Images.pdf';
}

export function imagesToPdfArgs(images: readonly string[], path: string, pageSize: ImagePageSize): Record<string, unknown> {
  return { images: [...images], path, pageSize };
}

// ---- Text recognition -----------------------------------------------------------

export interface OcrLanguage {
  tag: string;
  locale: string;
}

export interface OcrInfo {
  engine: 'windows' | 'tesseract' | null;
  languages: OcrLanguage[];
  defaultLanguage: string | null;
}

export function engineName(engine: OcrInfo['engine']): string {
  if (engine === 'tesseract') return 'Tesseract';
  if (engine === 'windows') return 'Windows OCR';
  return 'none';
}

/** "English (eng)": the language's name in the reader's language, and the engine's code when it differs. */
export function languageLabel(lang: OcrLanguage, displayLocale?: string): string {
  let name = lang.locale;
  try {
    const names = new Intl.DisplayNames(displayLocale ? [displayLocale] : undefined, { type: 'language' });
    name = names.of(lang.locale) ?? lang.locale;
  } catch {
    // Not a tag the browser knows: the engine's code says enough.
  }
  if (lang.tag.endsWith('_vert')) name += ', vertical';
  return name === lang.tag ? name : `${name} (${lang.tag})`;
}

/** The languages in alphabetical order of their labels, the default one first. */
export function languageChoices(info: OcrInfo, displayLocale?: string): { value: string; label: string }[] {
  const all = info.languages.map((l) => ({ value: l.tag, label: languageLabel(l, displayLocale) }));
  const seen = new Set<string>();
  const unique = all.filter((c) => !seen.has(c.value) && seen.add(c.value));
  unique.sort((a, b) => a.label.localeCompare(b.label));
  const first = unique.findIndex((c) => c.value === info.defaultLanguage);
  if (first > 0) unique.unshift(...unique.splice(first, 1));
  return unique;
}

export function ocrOptions(language: string, pages: number[], pageCount: number, skipText: boolean): Record<string, unknown> {
  const out: Record<string, unknown> = { language, skipText };
  if (!isWholeDocument(pages, pageCount)) out.pages = [...pages];
  return out;
}

function pagesWord(n: number): string {
  return n === 1 ? 'one page' : `${n} pages`;
}

/** What a finished recognition did, from the revision before and the job's answer. */
export function ocrSummary(revisionBefore: number, revisionAfter: number, pages: number, skipped: number): string {
  const read = pages - skipped;
  if (read <= 0) return pages === 1 ? 'The page already has text; nothing was recognised.' : 'Every page chosen already has text; nothing was recognised.';
  let text =
    revisionAfter !== revisionBefore
      ? `Read ${pagesWord(read)}: the recognised text can now be searched, selected and copied.`
      : `No text was found on ${read === 1 ? 'the page' : `the ${read} pages`} read.`;
  if (skipped) {
    const which = pagesWord(skipped);
    text += ` ${which.charAt(0).toUpperCase()}${which.slice(1)} already had text and ${skipped === 1 ? 'was' : 'were'} skipped.`;
  }
  return text;
}

// ---- Failures ---------------------------------------------------------------------

/** Readable sentences for the codes these tools meet that the shared table does not explain well here. */
const FAILURES: Record<string, string> = {
  NO_IMAGES: 'Choose at least one image.',
  UNSUPPORTED_IMAGE: 'One of the files is not an image that can be used (PNG, JPEG or WebP).',
  RENDER_TOO_LARGE: 'A page is too large for this image format at this resolution. Lower the resolution or choose PNG.',
  OCR_UNAVAILABLE: 'No text recognition engine is available. Install Tesseract (for example the packages “tesseract-ocr” and “tesseract-ocr-eng”) and try again.',
  OCR_LANGUAGE_UNAVAILABLE: 'The chosen language is not available to the text recognition engine.',
  OCR_ENCRYPTED: 'Text cannot be added to a password-protected document. Remove its protection first.',
  OCR_FAILED: 'The text recognition engine failed on a page.',
  OCR_WRITE_FAILED: 'The recognised text could not be written into the document.',
  DOCUMENT_CHANGED: 'The document changed while the text was being recognised, so nothing was added. Run the recognition again.',
};

export function failureText(code: string | null): string | null {
  return code ? (FAILURES[code] ?? null) : null;
}

/**
 * Which pages the export dialog offers first: the page a person asked to
 * export from the page's menu; otherwise what they chose last time (the
 * selection only while there is one), and the whole document the first time
 * or the selection when several pages are selected.
 */
export function initialExportScope(last: ScopeKind | null, fromPageMenu: boolean, hasSelection: boolean): ScopeKind {
  if (fromPageMenu) return 'current';
  if (last === 'selected' || (!last && hasSelection)) return hasSelection ? 'selected' : 'all';
  return last ?? 'all';
}
