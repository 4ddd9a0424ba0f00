// Stamps without the DOM: the engine's vocabulary (kinds, slots, fonts), the
// checks the dialogs run before anything is sent, the option records of the
// stamp commands, and the small geometry the dialog preview shares with the
// engine's layout.

import { formatRanges } from '../../logic/pages';

export type StampKind = 'header' | 'pageNumber' | 'bates' | 'watermark' | 'background';
export type TextKind = 'header' | 'pageNumber' | 'bates';
export type Slot = 'topLeft' | 'topCenter' | 'topRight' | 'bottomLeft' | 'bottomCenter' | 'bottomRight';
export type FontFamily = 'sans' | 'serif' | 'mono';

/** In the order the engine lists them. */
export const STAMP_KINDS: readonly StampKind[] = ['header', 'pageNumber', 'bates', 'watermark', 'background'];

export const KIND_LABELS: Record<StampKind, string> = {
  header: 'Headers and footers',
  pageNumber: 'Page numbers',
  bates: 'Bates numbers',
  watermark: 'Watermarks',
  background: 'Backgrounds',
};

export const SLOTS: readonly Slot[] = ['topLeft', 'topCenter', 'topRight', 'bottomLeft', 'bottomCenter', 'bottomRight'];

export const SLOT_LABELS: Record<Slot, string> = {
  topLeft: 'Top left',
  topCenter: 'Top centre',
  topRight: 'Top right',
  bottomLeft: 'Bottom left',
  bottomCenter: 'Bottom centre',
  bottomRight: 'Bottom right',
};

export const FONT_LABELS: Record<FontFamily, string> = {
  sans: 'Sans serif',
  serif: 'Serif',
  mono: 'Monospace',
};

/** Ready-made page number formats; {n} is the number, {total} the last one. */
export const NUMBER_FORMATS: readonly string[] = ['{n}', 'Page {n}', 'Page {n} of {total}', '{n} / {total}', '- {n} -'];

/** Limits the dialogs hold values to (the engine would clamp or refuse beyond them). */
export const LIMITS = {
  textSize: { min: 4, max: 144 },
  watermarkSize: { min: 6, max: 400 },
  /** Margins in points: up to two inches. */
  margin: { min: 0, max: 144 },
  opacity: { min: 0, max: 100 },
  rotation: { min: -360, max: 360 },
  imageScale: { min: 2, max: 100 },
  digits: { min: 0, max: 12, integer: true },
  start: { min: 0, max: 4294967295, integer: true },
} as const;

const U32_MAX = 4294967295;

export type Checked<T> = { value: T } | { error: string };

export function isError<T>(r: Checked<T>): r is { error: string } {
  return 'error' in r;
}

// ---- Inputs ----------------------------------------------------------------

/** '#RRGGBB' (the '#' optional, either case, spaces around allowed) as '#rrggbb'; null otherwise. */
export function normalizeColor(text: string): string | null {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(text.trim());
  return m ? `#${m[1].toLowerCase()}` : null;
}

export function checkColor(text: string): Checked<string> {
  const c = normalizeColor(text);
  return c ? { value: c } : { error: 'Enter the colour as # and six hexadecimal digits, such as #1f4e9c.' };
}

function formatLimit(v: number): string {
  return Math.abs(v) >= 10000 ? v.toLocaleString('en-GB') : String(v);
}

/** A number typed in a field, inside [min, max]; `what` names the field in the message. */
export function readNumber(
  text: string,
  range: { min: number; max: number; integer?: boolean },
  what: string,
): Checked<number> {
  const t = text.trim().replace(',', '.');
  const v = t === '' ? NaN : Number(t);
  const kind = range.integer ? 'a whole number' : 'a number';
  const bounds = `from ${formatLimit(range.min)} to ${formatLimit(range.max)}`;
  if (!Number.isFinite(v) || (range.integer && !Number.isInteger(v))) return { error: `${what} must be ${kind} ${bounds}.` };
  if (v < range.min || v > range.max) return { error: `${what} must be ${bounds}.` };
  return { value: v };
}

/** The engine's "pages": null stands for every page. */
export function pagesArg(pages: readonly number[], pageCount: number): number[] | null {
  const unique = [...new Set(pages)].sort((a, b) => a - b);
  return unique.length === pageCount && unique.every((p, i) => p === i) ? null : unique;
}

// ---- Numbers as the engine writes them -----------------------------------------

/** The running number, zero-padded to `digits` (at most 12, as the engine does). */
export function padNumber(n: number, digits: number): string {
  return String(n).padStart(Math.min(Math.max(0, Math.floor(digits)), 12), '0');
}

/** A text with {n} and {total} replaced, in that order, as the engine replaces them. */
export function expandPlaceholders(text: string, n: number, total: number, digits = 0): string {
  return text.split('{n}').join(padNumber(n, digits)).split('{total}').join(String(total));
}

/**
 * The number a page gets: numbers follow the position in the chosen pages,
 * not the page index. Null when the page is not among them.
 */
export function numberOfPage(page: number, pages: readonly number[], start: number): { n: number; total: number } | null {
  const sorted = [...new Set(pages)].sort((a, b) => a - b);
  const at = sorted.indexOf(page);
  if (at < 0) return null;
  return { n: start + at, total: start + sorted.length - 1 };
}

// ---- Option records ---------------------------------------------------------

export interface SlotText {
  slot: Slot;
  text: string;
}

/** The "options" of pdf_stamp_text. */
export interface TextStampOptions {
  kind: TextKind;
  items: SlotText[];
  font: FontFamily;
  size: number;
  color: string;
  margin: number;
  pages: number[] | null;
  start: number;
  digits: number;
}

export interface TextStyle {
  font: FontFamily;
  size: number;
  color: string;
  margin: number;
}

/** Headers and footers: the positions whose text is not blank. */
export function headerFooterOptions(
  texts: Partial<Record<Slot, string>>,
  style: TextStyle,
  pages: readonly number[],
  pageCount: number,
): Checked<TextStampOptions> {
  const items = SLOTS.filter((s) => (texts[s] ?? '').trim() !== '').map((slot) => ({ slot, text: texts[slot]! }));
  if (!items.length) return { error: 'Enter a text in at least one position.' };
  return { value: { kind: 'header', items, ...style, pages: pagesArg(pages, pageCount), start: 1, digits: 0 } };
}

function checkNumbering(start: number, pages: readonly number[]): string | null {
  const count = new Set(pages).size;
  if (start + count - 1 > U32_MAX) return `The numbers would pass ${formatLimit(U32_MAX)}: choose a smaller first number.`;
  return null;
}

export function pageNumberOptions(
  format: string,
  slot: Slot,
  start: number,
  style: TextStyle,
  pages: readonly number[],
  pageCount: number,
): Checked<TextStampOptions> {
  if (!format.includes('{n}')) return { error: 'The format must contain {n} where the page number goes.' };
  const err = checkNumbering(start, pages);
  if (err) return { error: err };
  return {
    value: { kind: 'pageNumber', items: [{ slot, text: format }], ...style, pages: pagesArg(pages, pageCount), start, digits: 0 },
  };
}

/** A Bates number is a prefix, the zero-padded number and a suffix. */
export function batesText(prefix: string, suffix: string): string {
  return `${prefix}{n}${suffix}`;
}

export function batesOptions(
  prefix: string,
  suffix: string,
  slot: Slot,
  start: number,
  digits: number,
  style: TextStyle,
  pages: readonly number[],
  pageCount: number,
): Checked<TextStampOptions> {
  // The engine has no escape for its placeholders: they would be replaced.
  if (/\{n\}|\{total\}/.test(prefix + suffix)) return { error: 'The prefix and the suffix cannot contain {n} or {total}.' };
  const err = checkNumbering(start, pages);
  if (err) return { error: err };
  return {
    value: {
      kind: 'bates',
      items: [{ slot, text: batesText(prefix, suffix) }],
      ...style,
      pages: pagesArg(pages, pageCount),
      start,
      digits,
    },
  };
}

/** The first and last Bates numbers, as a person checks them before applying. */
export function batesRange(prefix: string, suffix: string, start: number, digits: number, count: number): string {
  const first = `${prefix}${padNumber(start, digits)}${suffix}`;
  if (count <= 1) return first;
  return `${first} to ${prefix}${padNumber(start + count - 1, digits)}${suffix}`;
}

/** The "options" of pdf_stamp_watermark. */
export interface WatermarkOptions {
  text?: string;
  image?: string;
  font?: FontFamily;
  size?: number;
  color?: string;
  opacity: number;
  rotation: number;
  scale?: number;
  behind: boolean;
  pages: number[] | null;
}

export interface WatermarkInput {
  mode: 'text' | 'image';
  text: string;
  image: string;
  font: FontFamily;
  size: number;
  color: string;
  /** Percent, 0 to 100. */
  opacity: number;
  rotation: number;
  /** Percent of the page width, for an image. */
  scale: number;
  behind: boolean;
}

const IMAGE_FILE = /\.(png|jpe?g)$/i;

export function watermarkOptions(input: WatermarkInput, pages: readonly number[], pageCount: number): Checked<WatermarkOptions> {
  const common = {
    opacity: input.opacity / 100,
    rotation: input.rotation,
    behind: input.behind,
    pages: pagesArg(pages, pageCount),
  };
  if (input.mode === 'text') {
    const text = input.text.trim();
    if (!text) return { error: 'Enter the text of the watermark.' };
    return { value: { text, font: input.font, size: input.size, color: input.color, ...common } };
  }
  if (!input.image) return { error: 'Choose an image file.' };
  if (!IMAGE_FILE.test(input.image)) return { error: 'The image must be a PNG or JPEG file.' };
  return { value: { image: input.image, scale: input.scale / 100, ...common } };
}

/**
 * An image background: the engine's backgrounds are flat colours, so an image
 * goes behind the content as an opaque, page-wide watermark.
 */
export function imageBackgroundOptions(image: string, pages: readonly number[], pageCount: number): Checked<WatermarkOptions> {
  if (!image) return { error: 'Choose an image file.' };
  if (!IMAGE_FILE.test(image)) return { error: 'The image must be a PNG or JPEG file.' };
  return { value: { image, scale: 1, opacity: 1, rotation: 0, behind: true, pages: pagesArg(pages, pageCount) } };
}

/** The answer of pdf_stamp_list, in the engine's order, unknown names left out. */
export function parseStampList(answer: unknown): StampKind[] {
  const names = new Set(Array.isArray(answer) ? answer : []);
  return STAMP_KINDS.filter((k) => names.has(k));
}

/** What a finished edit reports: "Added page numbers to pages 1-3." */
export function describeAdded(what: string, pages: number[] | null, pageCount: number): string {
  if (pages === null) return `Added ${what} to ${pageCount === 1 ? 'the page' : `all ${pageCount} pages`}.`;
  return `Added ${what} to page${pages.length === 1 ? '' : 's'} ${formatRanges(pages)}.`;
}

// ---- Geometry of the preview ---------------------------------------------------

/**
 * Start of the baseline of a slot's text in the displayed page (top-left
 * origin, points), as the engine lays it out: `ascent` and `descent` (negative)
 * are the font's extents at the size, `width` the text's width.
 */
export function slotOrigin(
  slot: Slot,
  page: { width: number; height: number },
  margin: number,
  width: number,
  ascent: number,
  descent: number,
): { x: number; y: number } {
  const m = Math.max(0, margin);
  const x = slot.endsWith('Left') ? m : slot.endsWith('Center') ? (page.width - width) * 0.5 : page.width - m - width;
  const y = slot.startsWith('top') ? m + Math.max(0, ascent) : page.height - m + Math.min(0, descent);
  return { x, y };
}

/** The engine's single-precision degrees to radians. */
const DEG = 0.017453292;

/**
 * Origin of a watermark block `width` × `height` (text: the start of its
 * baseline; height the capital height) centred on the page and turned by
 * `rotation` degrees counter-clockwise as displayed.
 */
export function watermarkOrigin(
  page: { width: number; height: number },
  width: number,
  height: number,
  rotation: number,
): { x: number; y: number } {
  const c = Math.cos(rotation * DEG);
  const s = Math.sin(rotation * DEG);
  return {
    x: page.width * 0.5 - 0.5 * (c * width) - 0.5 * (-s * height),
    y: page.height * 0.5 - 0.5 * (-s * width) - 0.5 * (-c * height),
  };
}

// ---- Failures ---------------------------------------------------------------

const FONT_TEXTS: Record<string, (message: string) => string> = {
  FONT_MISSING_GLYPHS: (message) => {
    const m = /^U\+([0-9A-F]{4,6})$/i.exec(message.trim());
    const cp = m ? parseInt(m[1], 16) : NaN;
    const what = cp <= 0x10ffff ? `“${String.fromCodePoint(cp)}” (${message.trim().toUpperCase()})` : 'a character of the text';
    return `No font on this computer can draw ${what}. Remove it or change the text.`;
  },
  FONT_UNAVAILABLE: () => 'No usable font was found on this computer.',
  FONT_INVALID: () => 'The font that has these characters cannot be embedded in a PDF. Try another font.',
  NOTHING_TO_REMOVE: () => 'None of the chosen kinds of stamp is on any page.',
};

/** The engine's bare codes for stamp failures with a sentence as their detail. */
export function explainStampError(err: unknown): unknown {
  if (!err || typeof err !== 'object') return err;
  const { code, message } = err as { code?: unknown; message?: unknown };
  const text = typeof code === 'string' ? FONT_TEXTS[code] : undefined;
  return text ? { code, message: text(typeof message === 'string' ? message : '') } : err;
}
