// What the content tools decide without the DOM: reading the engine's list of
// page objects, finding the object under a point, placing new areas, the
// arguments of the edits, and what the engine's refusals mean to a person.
//
// Every rectangle here is in page points as the page is displayed (top-left
// origin, rotation applied): the engine's content commands speak that space
// too, so nothing is converted on the way.

import type { Area, Size } from '../../api';

export type ObjectKind = 'text' | 'image';

export interface PageObject {
  /** The object's place in the page's object list; the address of every content command. */
  index: number;
  kind: ObjectKind;
  rect: Area;
  text: string | null;
  /** Visible size in points; null (or not above 0) when the engine cannot tell it, as for turned text. */
  fontSize: number | null;
  color: string | null;
  fontName: string | null;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const str = (v: unknown): string | null => (typeof v === 'string' ? v : null);

/** The listing of a page, keeping only well-formed text and image entries, in index order. */
export function parseObjects(raw: unknown): PageObject[] {
  if (!Array.isArray(raw)) return [];
  const out: PageObject[] = [];
  for (const item of raw) {
    if (!item || typeof item !== 'object') continue;
    const o = item as Record<string, unknown>;
    const r = o.rect as Record<string, unknown> | null;
    const index = num(o.index);
    if (index === null || (o.kind !== 'text' && o.kind !== 'image') || !r || typeof r !== 'object') continue;
    const [x, y, w, h] = [num(r.x), num(r.y), num(r.w), num(r.h)];
    if (x === null || y === null || w === null || h === null) continue;
    out.push({
      index,
      kind: o.kind,
      rect: { x, y, w, h },
      text: str(o.text),
      fontSize: num(o.fontSize),
      color: str(o.color),
      fontName: str(o.fontName),
    });
  }
  return out.sort((a, b) => a.index - b.index);
}

/**
 * The object under a point: of those whose box (widened by `slack` points,
 * since a line of text is only as tall as its glyphs) holds the point, the
 * smallest, so a word wins over the picture behind it; among equals the one
 * drawn last.
 */
export function objectAt(objects: readonly PageObject[], x: number, y: number, slack = 2): PageObject | null {
  let best: PageObject | null = null;
  let bestArea = Infinity;
  for (const o of objects) {
    const r = o.rect;
    if (x < r.x - slack || x > r.x + r.w + slack || y < r.y - slack || y > r.y + r.h + slack) continue;
    const area = Math.max(r.w, 0) * Math.max(r.h, 0);
    if (area < bestArea || (area === bestArea && best && o.index > best.index)) {
      best = o;
      bestArea = area;
    }
  }
  return best;
}

/** An area of w × h with its top-left corner at the point, pushed back onto the page when it would run off it. */
export function areaAt(x: number, y: number, w: number, h: number, page: Size): Area {
  const [pw, ph] = page;
  const fit = (p: number, len: number, max: number) => (len >= max ? 0 : Math.min(Math.max(p, 0), max - len));
  return { x: fit(x, w, pw), y: fit(y, h, ph), w, h };
}

/** A box moved by (dx, dy) and scaled by `percent` about its top-left corner. */
export function movedRect(rect: Area, dx: number, dy: number, percent: number): Area {
  const k = percent / 100;
  return { x: rect.x + dx, y: rect.y + dy, w: rect.w * k, h: rect.h * k };
}

/** The engine refuses boxes of half a point or less on either side. */
export function usableRect(rect: Area): boolean {
  return rect.w > 0.5 && rect.h > 0.5 && [rect.x, rect.y, rect.w, rect.h].every(Number.isFinite);
}

/** "#A0b1C2", "a0b1c2" -> "#a0b1c2"; anything else null. */
export function hexColor(text: string | null | undefined): string | null {
  const m = /^#?([0-9a-f]{6})$/i.exec((text ?? '').trim());
  return m ? `#${m[1].toLowerCase()}` : null;
}

/** A visible size worth showing for a text object, to a tenth of a point. */
export function shownSize(o: PageObject): number | null {
  return o.fontSize !== null && o.fontSize > 0 ? Math.round(o.fontSize * 10) / 10 : null;
}

export interface TextChange {
  text: string;
  size?: number;
  color?: string;
}

/**
 * What an edit of a text object asks for: the new text, and the size and
 * colour only when they differ from what the object has, so an untouched
 * field never turns into a change of its own.
 */
export function textChange(o: PageObject, text: string, size: number | null, color: string | null): TextChange | string {
  if (!text.trim()) return 'Enter the new text. To remove the text, delete the object instead.';
  const change: TextChange = { text };
  if (size !== null) {
    if (!(size >= 2 && size <= 400)) return 'The size must be between 2 and 400 points.';
    const before = shownSize(o);
    if (before === null || Math.abs(size - before) > 0.05) change.size = size;
  }
  const c = hexColor(color);
  if (c && c !== hexColor(o.color)) change.color = c;
  return change;
}

export type LinkTarget = { uri: string } | { targetPage: number };

/**
 * The address as the engine will keep it, or null when it would refuse it:
 * web and mail addresses as typed, a bare host name with a dot gets https://,
 * anything else with a colon or a space is not an address.
 */
export function linkAddress(text: string): string | null {
  const t = text.trim();
  if (!t) return null;
  const lower = t.toLowerCase();
  if (lower.startsWith('http://') || lower.startsWith('https://') || lower.startsWith('mailto:')) return t;
  if (/[: ]/.test(t) || !t.includes('.')) return null;
  return `https://${t}`;
}

/** The link's destination from the dialog: a web address, or a page number counted from 1. */
export function linkTarget(kind: 'uri' | 'page', address: string, pageText: string, pageCount: number): LinkTarget | string {
  if (kind === 'uri') {
    const uri = linkAddress(address);
    return uri ? { uri } : 'Enter a web address such as https://example.com, or a mail address such as mailto:name@example.com.';
  }
  const p = Number(pageText);
  if (!Number.isInteger(p) || p < 1 || p > pageCount) return `Enter a page number from 1 to ${pageCount}.`;
  return { targetPage: p - 1 };
}

/** The height that keeps a picture's proportions at a width; the width's own value when they are unknown. */
export function heightForWidth(width: number, aspect: number | null): number {
  return aspect && aspect > 0 && Number.isFinite(aspect) ? width / aspect : width;
}

/** The refusals of the content commands, in words; null for codes the window already explains. */
export function contentErrorText(code: string | null): string | null {
  switch (code) {
    case 'OBJECT_NOT_FOUND':
      return 'The object is no longer on the page. The page may have changed; try again.';
    case 'NOT_TEXT':
      return 'This object is not text, so its text cannot be edited.';
    case 'NOT_IMAGE':
      return 'This object is not an image, so it cannot be replaced by one.';
    case 'EMPTY_TEXT':
      return 'The text is empty.';
    case 'INVALID_COLOR':
      return 'The colour is not valid.';
    case 'INVALID_RECT':
      return 'The area is too small: it must be more than half a point wide and high.';
    case 'INVALID_URI':
      return 'The web address is not valid. Enter an address such as https://example.com.';
    case 'INVALID_LINK':
      return 'Choose where the link leads: a web address or a page.';
    case 'INVALID_TRANSFORM':
      return 'The page has a shape that cannot be edited.';
    case 'FONT_UNAVAILABLE':
      return 'No font of that kind is installed on this computer.';
    case 'FONT_MISSING_GLYPHS':
      return 'Some characters of the text are in no font installed on this computer.';
    case 'FONT_INVALID':
      return 'The font chosen for the text could not be used.';
    default:
      return null;
  }
}

/**
 * The objects of a document's pages as the engine last listed them, for one
 * revision at a time: an edit moves the revision on and every listing goes,
 * since indices shift when objects come and go.
 */
export class ObjectCache {
  private revision = -1;
  private pages = new Map<number, PageObject[]>();
  private loading = new Map<number, Promise<PageObject[]>>();

  constructor(private readonly list: (page: number) => Promise<unknown>) {}

  private sync(revision: number): void {
    if (revision === this.revision) return;
    this.revision = revision;
    this.pages.clear();
    this.loading.clear();
  }

  /** The page's objects if they are known for this revision. */
  peek(revision: number, page: number): PageObject[] | undefined {
    this.sync(revision);
    return this.pages.get(page);
  }

  /** The page's objects, listed once per revision; a listing that arrives after an edit is not kept. */
  load(revision: number, page: number): Promise<PageObject[]> {
    this.sync(revision);
    const known = this.pages.get(page);
    if (known) return Promise.resolve(known);
    let pending = this.loading.get(page);
    if (!pending) {
      pending = this.list(page).then(
        (raw) => {
          const objects = parseObjects(raw);
          if (this.revision === revision) {
            this.pages.set(page, objects);
            this.loading.delete(page);
          }
          return objects;
        },
        (err) => {
          // A page that cannot be listed is taken as empty until the next edit,
          // rather than asked for again at every move of the pointer.
          if (this.revision === revision) {
            this.pages.set(page, []);
            this.loading.delete(page);
          }
          throw err;
        },
      );
      this.loading.set(page, pending);
    }
    return pending;
  }
}

/**
 * A box dragged by a corner (moved by dx, dy points), scaled about the
 * opposite corner with its proportions kept (text and pictures are not
 * stretched); never smaller than `min` points on its shorter side.
 */
export function resizedRect(rect: Area, corner: 'nw' | 'ne' | 'sw' | 'se', dx: number, dy: number, min = 4): Area {
  const sx = corner === 'ne' || corner === 'se' ? dx : -dx;
  const sy = corner === 'sw' || corner === 'se' ? dy : -dy;
  // The larger pull, as a share of the box, sets the scale.
  const fx = (rect.w + sx) / rect.w;
  const fy = (rect.h + sy) / rect.h;
  let f = Math.abs(fx - 1) > Math.abs(fy - 1) ? fx : fy;
  f = Math.max(f, min / Math.min(rect.w, rect.h));
  const w = rect.w * f;
  const h = rect.h * f;
  const x = corner === 'nw' || corner === 'sw' ? rect.x + rect.w - w : rect.x;
  const y = corner === 'nw' || corner === 'ne' ? rect.y + rect.h - h : rect.y;
  return { x, y, w, h };
}
