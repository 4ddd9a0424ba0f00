// The pure side of comments and signatures: the records the engine answers,
// the specs sent to it, placement of new marks on a page, and the rows of the
// Comments list. No DOM here, so all of it is unit-tested.

import type { Area, TextSegment } from '../../api';

export type AnnotationKind =
  | 'highlight'
  | 'underline'
  | 'strikeout'
  | 'squiggly'
  | 'note'
  | 'ink'
  | 'square'
  | 'circle'
  | 'line'
  | 'arrow'
  | 'freetext'
  | 'stamp'
  | 'other';

export type MarkupKind = 'highlight' | 'underline' | 'strikeout';

/** One annotation as the listing answers it; geometry in page points, top-left origin. */
export interface AnnotationInfo {
  id: string;
  page: number;
  kind: AnnotationKind;
  subtype: string;
  rect: Area;
  color: string | null;
  fill: string | null;
  opacity: number;
  width: number;
  quads: Area[];
  ink: [number, number][][];
  line: [number, number, number, number] | null;
  contents: string;
  author: string | null;
  modified: string | null;
  fontSize: number;
  stamp: string | null;
  image: boolean;
  editable: boolean;
  hidden: boolean;
}

/** What an add or update sends; absent fields are left to the engine's defaults (or kept). */
export interface AnnotationSpec {
  kind?: AnnotationKind;
  rect?: Area;
  quads?: Area[];
  color?: string;
  fill?: string;
  opacity?: number;
  width?: number;
  contents?: string;
  fontSize?: number;
  image?: { base64: string };
  /** Start and end of a line or an arrow: x1, y1, x2, y2. */
  line?: [number, number, number, number];
  /** Strokes of a drawing, each a list of [x, y] points. */
  ink?: [number, number][][];
  /** The name new annotations carry (the engine's default when absent). */
  author?: string;
}

export interface SignatureEntry {
  id: string;
  kind: 'signature' | 'initials' | string;
  width: number;
  height: number;
  createdAt: number;
  dataUrl: string;
}

const KIND_LABELS: Record<AnnotationKind, string> = {
  highlight: 'Highlight',
  underline: 'Underline',
  strikeout: 'Strike-out',
  squiggly: 'Squiggly underline',
  note: 'Note',
  ink: 'Drawing',
  square: 'Rectangle',
  circle: 'Ellipse',
  line: 'Line',
  arrow: 'Arrow',
  freetext: 'Text box',
  stamp: 'Stamp',
  other: 'Other',
};

export function kindLabel(a: Pick<AnnotationInfo, 'kind' | 'image' | 'subtype'>): string {
  if (a.kind === 'stamp' && a.image) return 'Image stamp';
  if (a.kind === 'other') return a.subtype || KIND_LABELS.other;
  return KIND_LABELS[a.kind] ?? a.kind;
}

/** The colours offered for marks; the first of each kind's list is its default. */
export const PALETTE = ['#ffd400', '#5ee26b', '#ff8bd0', '#4cc3ff', '#2563eb', '#e11d48', '#111111'];

export const DEFAULT_COLORS: Record<MarkupKind | 'note' | 'freetext' | 'shape', string> = {
  highlight: '#ffd400',
  underline: '#2563eb',
  strikeout: '#e11d48',
  note: '#ffd400',
  freetext: '#111111',
  shape: '#e11d48',
};

/** A colour text the engine accepts: '#' and six hexadecimal digits, written in lower case. */
export function normalColor(text: string | null | undefined): string | null {
  const m = /^\s*#?([0-9a-fA-F]{6})\s*$/.exec(text ?? '');
  return m ? `#${m[1].toLowerCase()}` : null;
}

/** Whether the annotation can be changed or deleted: it has an id and a kind the engine writes. */
export function canEdit(a: Pick<AnnotationInfo, 'id' | 'editable' | 'kind'>): boolean {
  return a.editable && a.id !== '' && a.kind !== 'other';
}

/** Whether an id can be named in a deletion (annotations stored inline have none). */
export function canDelete(a: Pick<AnnotationInfo, 'id'>): boolean {
  return a.id !== '';
}

// ---- Marking selected text ------------------------------------------------------

/**
 * Joins the selection's pieces that sit on one line into one box, so a
 * highlight reads as one band rather than a row of word boxes.
 */
export function mergeLineRects(rects: Area[]): Area[] {
  const out: Area[] = [];
  for (const r of rects) {
    if (!(r.w > 0 && r.h > 0) || ![r.x, r.y, r.w, r.h].every(Number.isFinite)) continue;
    const last = out[out.length - 1];
    if (last) {
      const minH = Math.min(last.h, r.h);
      const overlap = Math.min(last.y + last.h, r.y + r.h) - Math.max(last.y, r.y);
      const gap = r.x - (last.x + last.w);
      if (overlap / minH >= 0.5 && gap < 3 * Math.max(last.h, r.h) && r.x + r.w > last.x - r.h) {
        const x = Math.min(last.x, r.x);
        const y = Math.min(last.y, r.y);
        last.w = Math.max(last.x + last.w, r.x + r.w) - x;
        last.h = Math.max(last.y + last.h, r.y + r.h) - y;
        last.x = x;
        last.y = y;
        continue;
      }
    }
    out.push({ ...r });
  }
  return out;
}

/** One add per page that the selection touches, pages in order. */
export function markupSpecs(
  areas: Map<number, Area[]>,
  kind: MarkupKind,
  color: string,
  contents = '',
): { page: number; spec: AnnotationSpec }[] {
  const out: { page: number; spec: AnnotationSpec }[] = [];
  for (const page of [...areas.keys()].sort((a, b) => a - b)) {
    const quads = mergeLineRects(areas.get(page) ?? []);
    if (!quads.length) continue;
    const spec: AnnotationSpec = { kind, quads, color };
    if (contents.trim()) spec.contents = contents;
    out.push({ page, spec });
  }
  return out;
}

// ---- Placing at a point -------------------------------------------------------------

/** A box of the given size with its top-left corner at the point, moved inside the page. */
export function placeBox(x: number, y: number, w: number, h: number, pageSize: [number, number]): Area {
  const [pw, ph] = pageSize;
  const bw = Math.min(w, pw);
  const bh = Math.min(h, ph);
  return {
    x: round2(Math.max(0, Math.min(x, pw - bw))),
    y: round2(Math.max(0, Math.min(y, ph - bh))),
    w: round2(bw),
    h: round2(bh),
  };
}

function round2(v: number): number {
  return Math.round(v * 100) / 100;
}

export const NOTE_SIZE = 24;

/** The box a text box needs for its text: a rough measure (0.55 em a character), padded. */
export function textBoxSize(text: string, fontSize: number): { w: number; h: number } {
  const lines = text.split('\n');
  const longest = Math.max(1, ...lines.map((l) => Array.from(l).length));
  const w = Math.min(Math.max(longest * fontSize * 0.55 + 12, 60), 400);
  // Long lines wrap inside the box: count the lines they take.
  const perLine = Math.max(1, Math.floor((w - 12) / (fontSize * 0.55)));
  const rows = lines.reduce((n, l) => n + Math.max(1, Math.ceil(Array.from(l).length / perLine)), 0);
  return { w: Math.round(w), h: Math.round(rows * fontSize * 1.25 + 10) };
}

/** A signature's size on the page: 150 points wide unless it is tall, keeping its proportions. */
export function signatureSize(pxW: number, pxH: number, maxW = 150, maxH = 60): { w: number; h: number } {
  if (!(pxW > 0 && pxH > 0)) return { w: maxW, h: maxH };
  const scale = Math.min(maxW / pxW, maxH / pxH);
  return { w: round2(pxW * scale), h: round2(pxH * scale) };
}

// ---- The Comments list ------------------------------------------------------------

export interface CommentRow {
  id: string;
  page: number;
  index: number;
  type: string;
  author: string;
  /** The comment's text, or else the text it marks in quotes. */
  text: string;
  color: string | null;
  /** Whether a colour means anything for it (not for pictures). */
  colored: boolean;
  editable: boolean;
  deletable: boolean;
}

export const MARKUP_KINDS: readonly AnnotationKind[] = ['highlight', 'underline', 'strikeout', 'squiggly'];

/**
 * The page text under a mark's boxes, for telling marks apart in the list.
 * Characters are taken as equally wide across their piece of text, which is
 * close enough to name the marked words.
 */
export function markedText(segments: TextSegment[], quads: Area[]): string {
  const parts: string[] = [];
  for (const q of quads) {
    for (const s of segments) {
      const chars = Array.from(s.text);
      if (!chars.length || !(s.w > 0)) continue;
      const overlap = Math.min(q.y + q.h, s.y + s.h) - Math.max(q.y, s.y);
      if (overlap < 0.5 * Math.min(q.h, s.h)) continue;
      const cw = s.w / chars.length;
      const from = Math.max(0, Math.round((q.x - s.x) / cw));
      const to = Math.min(chars.length, Math.round((q.x + q.w - s.x) / cw));
      if (to > from) parts.push(chars.slice(from, to).join(''));
    }
  }
  return parts.join(' ').replace(/\s+/g, ' ').trim();
}

/**
 * The rows of the Comments list: every listed annotation, by page, then from
 * the top of the page. `marked` holds the marked text of marks by list index.
 */
export function commentRows(list: AnnotationInfo[], marked: ReadonlyMap<number, string> = new Map()): CommentRow[] {
  return list
    .map((a, index) => ({ a, index }))
    .sort((p, q) => p.a.page - q.a.page || p.a.rect.y - q.a.rect.y || p.a.rect.x - q.a.rect.x || p.index - q.index)
    .map(({ a, index }) => ({
      id: a.id,
      page: a.page,
      index,
      type: kindLabel(a),
      author: a.author?.trim() ?? '',
      text: a.contents.replace(/\s+/g, ' ').trim() || (marked.get(index) ? `“${marked.get(index)}”` : ''),
      color: a.color,
      colored: !(a.kind === 'stamp' && a.image),
      editable: canEdit(a),
      deletable: canDelete(a),
    }));
}

/** The fields of an update: only what changed, so the rest stays as stored. */
export function updateSpec(before: AnnotationInfo, contents: string, color: string | null): AnnotationSpec | null {
  const spec: AnnotationSpec = {};
  if (contents !== before.contents) spec.contents = contents;
  const c = normalColor(color);
  if (c && c !== normalColor(before.color)) spec.color = c;
  return Object.keys(spec).length ? spec : null;
}

/** Signatures first, then initials; newest first within each (the store's order). */
export function sortSignatures(list: SignatureEntry[]): SignatureEntry[] {
  const rank = (k: string) => (k === 'signature' ? 0 : k === 'initials' ? 1 : 2);
  return list
    .map((s, i) => ({ s, i }))
    .sort((a, b) => rank(a.s.kind) - rank(b.s.kind) || a.i - b.i)
    .map(({ s }) => s);
}

/** The bounds of drawn or typed ink inside an RGBA image, with a margin; null when it is empty. */
export function inkBounds(
  data: Uint8ClampedArray,
  width: number,
  height: number,
  margin = 4,
): { x: number; y: number; w: number; h: number } | null {
  let x0 = width;
  let y0 = height;
  let x1 = -1;
  let y1 = -1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (data[(y * width + x) * 4 + 3] > 8) {
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
    }
  }
  if (x1 < 0) return null;
  const x = Math.max(0, x0 - margin);
  const y = Math.max(0, y0 - margin);
  return { x, y, w: Math.min(width, x1 + 1 + margin) - x, h: Math.min(height, y1 + 1 + margin) - y };
}

/**
 * Makes the paper of a scanned or photographed signature transparent, so the
 * signature does not cover the page with a white box: pixels lighter than
 * `threshold` on every channel lose their opacity. Changes `data` in place.
 */
export function clearPaper(data: Uint8ClampedArray, threshold = 232): void {
  for (let i = 0; i + 3 < data.length; i += 4) {
    if (data[i] >= threshold && data[i + 1] >= threshold && data[i + 2] >= threshold) data[i + 3] = 0;
  }
}

/**
 * A note's date as a person reads it ("2 January 2026, 12:00"), from the PDF
 * date ("D:20260102120000Z") or an ISO text the listing answers; null when
 * there is none or it cannot be read.
 */
export function noteDate(modified: string | null | undefined): string | null {
  if (!modified) return null;
  const m = /^(?:D:)?(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?/.exec(modified.trim());
  const iso = /^\d{4}-\d{2}-\d{2}/.test(modified.trim());
  let y: number, mo: number, d: number, hh: number, mm: number;
  if (iso) {
    const t = new Date(modified);
    if (Number.isNaN(t.getTime())) return null;
    [y, mo, d, hh, mm] = [t.getFullYear(), t.getMonth() + 1, t.getDate(), t.getHours(), t.getMinutes()];
  } else if (m) {
    [y, mo, d, hh, mm] = [Number(m[1]), Number(m[2] ?? 1), Number(m[3] ?? 1), Number(m[4] ?? 0), Number(m[5] ?? 0)];
  } else return null;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return null;
  const months = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
  const time = m && !iso && m[4] === undefined ? '' : `, ${String(hh).padStart(2, '0')}:${String(mm).padStart(2, '0')}`;
  return `${d} ${months[mo - 1]} ${y}${time}`;
}
