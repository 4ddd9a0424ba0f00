// The arguments of the redaction commands and the reading of their answers,
// kept free of the DOM.

import type { Area, DocState, TextSegment } from '../../api';
import { chars, orderedRange, type TextRange } from '../../logic/selection';
import type { NewMark, RedactMark } from './marks';

// ---- Records of the engine ----------------------------------------------------

export interface RedactionHit {
  page: number;
  rects: (Area | null)[];
  text: string;
  source: string;
  /** A hit in an annotation: its id ("12 0"; null when it has none), its subtype, what holds the text, and a widget's field name. */
  annotation?: string | null;
  subtype?: string;
  place?: 'appearance' | 'contents' | 'field';
  field?: string;
}

export interface FindQuery {
  text: string | null;
  pattern: string | null;
  presets: PresetName[];
  matchCase: boolean;
  wholeWord: boolean;
  pages: number[] | null;
}

export interface MarkArg {
  page: number;
  rects: Area[];
  text: string | null;
  source: string;
}

export type AnalysisReason =
  | 'content'
  | 'text'
  | 'image'
  | 'font'
  | 'annotations'
  | 'outline'
  | 'info'
  | 'xmp'
  | 'destinations'
  | 'attachments'
  | 'names'
  | 'pageLabels'
  | 'layers'
  | 'links'
  | 'structure'
  | 'forms'
  | 'scripts'
  | 'comments'
  | 'threads'
  | 'signatures'
  | 'portfolio'
  | 'privateData'
  | 'other'
  | 'xfa';

/** One place outside the page content that holds a marked text. */
export interface AnalysisPlace {
  at: string;
  reason: AnalysisReason;
  change: 'cut' | 'removed';
}

export interface MarkAnalysis {
  page: number;
  reasons: AnalysisReason[];
  places?: AnalysisPlace[];
}

export interface ApplyOptions {
  fill: string;
  overlayText?: string;
  rasterize?: number[];
  touchedPaths?: boolean;
  rasterDpi?: number;
}

export interface ApplyStats {
  glyphs: number;
  textOps: number;
  imagesPainted: number;
  imagesRemoved: number;
  paths: number;
}

export interface ApplyResult {
  state: DocState;
  stats: ApplyStats;
  annotations: number;
  rasterized: number[];
  forced: number[];
}

export interface HiddenInfo {
  metadata: boolean;
  attachments: number;
  scripts: number;
  annotationAuthors: number;
  hiddenLayers: number;
}

export type HiddenKind = keyof HiddenInfo;

// ---- Find ----------------------------------------------------------------------

export type PresetName = 'email' | 'phone' | 'card' | 'url';

/** The kinds of information the engine can look for by itself, in its order. */
export const PRESETS: readonly { name: PresetName; label: string; hint: string }[] = [
  { name: 'email', label: 'E-mail addresses', hint: 'name@example.com' },
  { name: 'phone', label: 'Phone numbers', hint: '8 to 15 digits' },
  { name: 'card', label: 'Payment card numbers', hint: '13 to 19 digits with a valid check digit' },
  { name: 'url', label: 'Web addresses', hint: 'https://… or www.…' },
];

const SOURCE_LABELS: Record<string, string> = {
  selection: 'Selected text',
  area: 'Area',
  search: 'Found text',
  pattern: 'Pattern',
  email: 'E-mail address',
  phone: 'Phone number',
  card: 'Card number',
  url: 'Web address',
};

/** How the marks list names where a mark came from. */
export function sourceLabel(source: string): string {
  return SOURCE_LABELS[source] ?? source;
}

export interface FindInput {
  text: string;
  matchCase: boolean;
  wholeWord: boolean;
  presets: readonly PresetName[];
  pattern: string;
  /** Pages to look through; null for all of them. */
  pages: number[] | null;
}

/** The "query" of the find job, or a sentence saying what is missing. */
export function findQuery(input: FindInput): FindQuery | string {
  const text = input.text.trim() ? input.text : null;
  const pattern = input.pattern.length ? input.pattern : null;
  const presets = PRESETS.map((p) => p.name).filter((n) => input.presets.includes(n));
  if (!text && !pattern && !presets.length) return 'Enter text to find, or choose a kind of information to look for.';
  if (input.pages && !input.pages.length) return 'Choose the pages to look through.';
  return {
    text,
    pattern,
    presets,
    matchCase: input.matchCase,
    wholeWord: input.wholeWord,
    pages: input.pages ? [...input.pages] : null,
  };
}

/** The find job's hits as marks (they carry the same fields). */
export function hitsToMarks(hits: readonly RedactionHit[]): NewMark[] {
  return hits.map((hit) => ({ page: hit.page, rects: hit.rects, text: hit.text, source: hit.source }));
}

// ---- Marks from the text selection ---------------------------------------------

/**
 * The characters of a page that a text selection covers, as ranges of the
 * page's character indices [start, end), with the text they hold. A segment's
 * characters are the page's characters from its `start` on, one for one.
 */
export function selectionOnPage(
  range: TextRange,
  page: number,
  segments: readonly TextSegment[],
): { ranges: [number, number][]; text: string } {
  const { start, end } = orderedRange(range);
  const ranges: [number, number][] = [];
  const pieces: string[] = [];
  if (page < start.page || page > end.page) return { ranges, text: '' };
  segments.forEach((seg, i) => {
    if ((page === start.page && i < start.seg) || (page === end.page && i > end.seg)) return;
    const cs = chars(seg);
    const from = page === start.page && i === start.seg ? Math.min(start.offset, cs.length) : 0;
    const to = page === end.page && i === end.seg ? Math.min(end.offset, cs.length) : cs.length;
    if (to <= from) return;
    ranges.push([seg.start + from, seg.start + to]);
    pieces.push(cs.slice(from, to).join('').trim());
  });
  return { ranges, text: pieces.filter(Boolean).join(' ') };
}

/** An area of a page cut to the page; null when nothing of it lies on the page. */
export function clipToPage(r: Area, size: readonly [number, number]): Area | null {
  const x0 = Math.max(0, Math.min(r.x, r.x + r.w));
  const y0 = Math.max(0, Math.min(r.y, r.y + r.h));
  const x1 = Math.min(size[0], Math.max(r.x, r.x + r.w));
  const y1 = Math.min(size[1], Math.max(r.y, r.y + r.h));
  return x1 > x0 && y1 > y0 ? { x: x0, y: y0, w: x1 - x0, h: y1 - y0 } : null;
}

// ---- Apply ---------------------------------------------------------------------------

/** The marks as the analysis and apply commands take them. */
export function markArgs(marks: readonly RedactMark[]): MarkArg[] {
  return marks.map((m) => ({ page: m.page, rects: m.rects.map((r) => ({ ...r })), text: m.text, source: m.source }));
}

export interface ApplyInput {
  /** Colour of the boxes, "#rrggbb". */
  fill: string;
  /** Label written in every box; empty for none. */
  label: string;
  /** Replace every marked page with a picture of itself. */
  rasterize: boolean;
  dpi: number;
  /** Also remove drawings that merely touch a mark. */
  touchedPaths: boolean;
}

export const RASTER_DPIS = [150, 200, 300] as const;

/** The "options" of the apply job for the marked pages; defaults are left out. */
export function applyOptions(input: ApplyInput, markedPages: readonly number[]): ApplyOptions {
  const hex = /^#?([0-9a-f]{6})$/i.exec(input.fill.trim());
  const options: ApplyOptions = { fill: `#${(hex ? hex[1] : '000000').toLowerCase()}` };
  const label = input.label.trim();
  if (label) options.overlayText = label;
  if (input.rasterize && markedPages.length) {
    options.rasterize = [...new Set(markedPages)].sort((a, b) => a - b);
    options.rasterDpi = input.dpi;
  }
  if (input.touchedPaths) options.touchedPaths = true;
  return options;
}

const REASONS: Record<AnalysisReason, string> = {
  content: 'its content cannot be cleaned piece by piece, so the whole page will become a picture of itself',
  text: 'some lines of text will be removed whole, beyond the marked areas',
  image: 'some images will be removed whole, beyond the marked areas',
  font: 'a font on it maps its glyphs to the wrong text, so a search may have missed or misplaced words there',
  annotations: 'annotations under the marks will be removed whole, with their comments and field values',
  outline: 'a marked text also stands in the outline (bookmarks)',
  info: 'a marked text also stands in the document properties',
  xmp: 'a marked text also stands in the XMP metadata',
  destinations: 'a marked text also stands in the names of link targets',
  attachments: 'a marked text also stands in the names or descriptions of attached files',
  names: 'a marked text also stands in the document’s named entries',
  pageLabels: 'a marked text also stands in the page labels',
  layers: 'a marked text also stands in layer names',
  links: 'a marked text also stands in web addresses of links or bookmarks',
  structure: 'a marked text also stands in the document’s tagged structure',
  forms: 'a marked text also stands in form fields (names, tooltips and values)',
  scripts: 'a marked text also stands in scripts, which are removed whole',
  comments: 'a marked text also stands in comments (their text, author or subject)',
  threads: 'a marked text also stands in article threads',
  signatures: 'a marked text also stands in signature details',
  portfolio: 'a marked text also stands in the portfolio’s fields',
  privateData: 'a marked text also stands in an application’s private data',
  other: 'a marked text also stands elsewhere in the file',
  xfa: 'the form’s XFA copy will be dropped, since it cannot be kept in step with the redaction',
};

/** One sentence per page on which applying reaches beyond the marks. */
export function describeAnalysis(list: readonly MarkAnalysis[]): string[] {
  return list.map((a) => {
    const why = a.reasons.map((r) => REASONS[r]).filter(Boolean);
    return `Page ${a.page + 1}: ${why.join('; ')}.`;
  });
}

function count(n: number, one: string, many = `${one}s`): string {
  return `${n.toLocaleString('en-US')} ${n === 1 ? one : many}`;
}

function joinList(parts: string[]): string {
  if (parts.length <= 1) return parts.join('');
  return `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}`;
}

function pageList(pages: readonly number[]): string {
  return pages.map((p) => p + 1).join(', ');
}

/** What an apply job did, in a sentence or two. */
export function describeApplyResult(r: ApplyResult, markedPages: number): string {
  const s = r.stats;
  const removed: string[] = [];
  if (s.glyphs) removed.push(count(s.glyphs, 'character'));
  if (s.textOps) removed.push(count(s.textOps, 'line part', 'line parts'));
  if (s.imagesPainted) removed.push(count(s.imagesPainted, 'image painted over', 'images painted over'));
  if (s.imagesRemoved) removed.push(count(s.imagesRemoved, 'image'));
  if (s.paths) removed.push(count(s.paths, 'drawing'));
  if (r.annotations) removed.push(count(r.annotations, 'annotation'));
  let text = `Redacted ${count(markedPages, 'page')}`;
  text += removed.length ? `: removed ${joinList(removed)}.` : '.';
  if (r.rasterized.length) {
    text += ` ${r.rasterized.length === 1 ? 'Page' : 'Pages'} ${pageList(r.rasterized)} became ${r.rasterized.length === 1 ? 'a picture' : 'pictures'}`;
    text += r.forced.length ? ` (text was left under a mark on ${pageList(r.forced)}).` : '.';
  }
  return text;
}

// ---- Hidden information -------------------------------------------------------------------

export const HIDDEN_KINDS: readonly { kind: HiddenKind; label: string; hint: string }[] = [
  { kind: 'metadata', label: 'Metadata', hint: 'title, author, producer, dates and XMP data' },
  { kind: 'attachments', label: 'Attachments', hint: 'embedded files and file attachment notes' },
  { kind: 'scripts', label: 'Scripts and actions', hint: 'JavaScript, automatic actions and program launches' },
  { kind: 'annotationAuthors', label: 'Annotation authors', hint: 'names, dates and identifiers on comments' },
  { kind: 'hiddenLayers', label: 'Hidden layers', hint: 'layers that are switched off' },
];

/** How much of one kind a document holds: 1 for metadata that is present. */
export function hiddenCount(info: HiddenInfo, kind: HiddenKind): number {
  const v = info[kind];
  return typeof v === 'boolean' ? (v ? 1 : 0) : v;
}

/** What the report shows for one kind. */
export function hiddenSummary(info: HiddenInfo, kind: HiddenKind): string {
  const n = hiddenCount(info, kind);
  if (!n) return 'none found';
  switch (kind) {
    case 'metadata':
      return 'present';
    case 'attachments':
      return count(n, 'item');
    case 'scripts':
      return count(n, 'script or action', 'scripts or actions');
    case 'annotationAuthors':
      return count(n, 'annotation');
    case 'hiddenLayers':
      return count(n, 'layer');
  }
}

/** The "options" of the sanitize command: every kind named, the chosen ones true. */
export function sanitizeOptions(chosen: Iterable<HiddenKind>): Record<HiddenKind, boolean> {
  const set = new Set(chosen);
  return {
    metadata: set.has('metadata'),
    attachments: set.has('attachments'),
    scripts: set.has('scripts'),
    annotationAuthors: set.has('annotationAuthors'),
    hiddenLayers: set.has('hiddenLayers'),
  };
}

/** What a sanitize step removed, for a message. */
export function describeRemoved(removed: HiddenInfo): string {
  const parts: string[] = [];
  if (removed.metadata) parts.push('the metadata');
  if (removed.attachments) parts.push(count(removed.attachments, 'attachment'));
  if (removed.scripts) parts.push(count(removed.scripts, 'script or action', 'scripts or actions'));
  if (removed.annotationAuthors) parts.push(`the authors of ${count(removed.annotationAuthors, 'annotation')}`);
  if (removed.hiddenLayers) parts.push(count(removed.hiddenLayers, 'hidden layer'));
  return parts.length ? `Removed ${joinList(parts)}.` : 'Nothing of the chosen kinds was found; the document was cleaned all the same.';
}
