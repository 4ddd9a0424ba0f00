// Text selection over the engine's text segments. A position is a page, a
// segment of that page and a character offset inside the segment (counted in
// Unicode characters). Segments carry one box each; the characters of a
// segment are taken to share its width evenly, which is what the segment box
// allows and is close enough for proportional text at reading sizes.

import type { Area, TextSegment } from '../api';

export interface TextPos {
  page: number;
  seg: number;
  offset: number;
}

export interface TextRange {
  anchor: TextPos;
  focus: TextPos;
}

export function comparePos(a: TextPos, b: TextPos): number {
  return a.page - b.page || a.seg - b.seg || a.offset - b.offset;
}

export function orderedRange(r: TextRange): { start: TextPos; end: TextPos } {
  return comparePos(r.anchor, r.focus) <= 0 ? { start: r.anchor, end: r.focus } : { start: r.focus, end: r.anchor };
}

export function isCollapsed(r: TextRange): boolean {
  return comparePos(r.anchor, r.focus) === 0;
}

export function chars(seg: TextSegment): string[] {
  return Array.from(seg.text);
}

function offsetAtX(seg: TextSegment, xPt: number): number {
  const n = chars(seg).length;
  if (seg.w <= 0 || n === 0) return 0;
  const t = (xPt - seg.x) / seg.w;
  return Math.max(0, Math.min(n, Math.round(t * n)));
}

function verticalGap(seg: TextSegment, yPt: number): number {
  if (yPt < seg.y) return seg.y - yPt;
  if (yPt > seg.y + seg.h) return yPt - (seg.y + seg.h);
  return 0;
}

function horizontalGap(seg: TextSegment, xPt: number): number {
  if (xPt < seg.x) return seg.x - xPt;
  if (xPt > seg.x + seg.w) return xPt - (seg.x + seg.w);
  return 0;
}

/**
 * The text position nearest a point of a page (in points). Segments on the
 * point's line win; otherwise the nearest line, and on it the nearest segment.
 * Returns null for a page without text.
 */
export function hitTest(segments: readonly TextSegment[], xPt: number, yPt: number): { seg: number; offset: number } | null {
  if (!segments.length) return null;
  let best = -1;
  let bestV = Infinity;
  let bestH = Infinity;
  for (let i = 0; i < segments.length; i++) {
    const s = segments[i];
    const v = verticalGap(s, yPt);
    const h = horizontalGap(s, xPt);
    // Lines are compared first (with a little tolerance), then the distance along the line.
    if (v < bestV - 0.5 || (Math.abs(v - bestV) <= 0.5 && h < bestH)) {
      best = i;
      bestV = v;
      bestH = h;
    }
  }
  return { seg: best, offset: offsetAtX(segments[best], xPt) };
}

/** True when the point lies on a segment's box (used to show the text cursor). */
export function overText(segments: readonly TextSegment[], xPt: number, yPt: number): boolean {
  return segments.some((s) => xPt >= s.x && xPt <= s.x + s.w && yPt >= s.y && yPt <= s.y + s.h);
}

/** The box of characters [from, to) of a segment. */
export function partRect(seg: TextSegment, from: number, to: number): Area {
  const n = Math.max(1, chars(seg).length);
  const x0 = seg.x + (seg.w * from) / n;
  const x1 = seg.x + (seg.w * to) / n;
  return { x: x0, y: seg.y, w: x1 - x0, h: seg.h };
}

/** The selected span [from, to) of segment `seg` on `page`, or null when none of it is selected. */
function segmentSpan(range: { start: TextPos; end: TextPos }, page: number, seg: number, len: number): [number, number] | null {
  const { start, end } = range;
  if (page < start.page || page > end.page) return null;
  if (page === start.page && seg < start.seg) return null;
  if (page === end.page && seg > end.seg) return null;
  const from = page === start.page && seg === start.seg ? Math.min(start.offset, len) : 0;
  const to = page === end.page && seg === end.seg ? Math.min(end.offset, len) : len;
  return to > from ? [from, to] : null;
}

/** Highlight rectangles of a selection on one page. */
export function selectionRects(r: TextRange, page: number, segments: readonly TextSegment[]): Area[] {
  const range = orderedRange(r);
  if (page < range.start.page || page > range.end.page) return [];
  const out: Area[] = [];
  for (let i = 0; i < segments.length; i++) {
    const span = segmentSpan(range, page, i, chars(segments[i]).length);
    if (span) out.push(partRect(segments[i], span[0], span[1]));
  }
  return out;
}

function sameLine(a: TextSegment, b: TextSegment): boolean {
  const hmin = Math.min(a.h, b.h);
  if (hmin <= 0) return false;
  const overlap = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
  return overlap / hmin >= 0.5;
}

/**
 * The text of a selection. Segments that end a line (eol) or that are
 * followed by one on another line are separated by a line feed; segments on
 * one line by a space unless one already ends or starts with white space;
 * pages by a line feed.
 */
export function selectedText(r: TextRange, segmentsOf: (page: number) => readonly TextSegment[] | undefined): string {
  const range = orderedRange(r);
  let out = '';
  let prev: TextSegment | null = null;
  let pendingPageBreak = false;
  for (let page = range.start.page; page <= range.end.page; page++) {
    const segments = segmentsOf(page) ?? [];
    for (let i = 0; i < segments.length; i++) {
      const seg = segments[i];
      const cs = chars(seg);
      const span = segmentSpan(range, page, i, cs.length);
      if (!span) continue;
      const piece = cs.slice(span[0], span[1]).join('');
      if (out) {
        if (pendingPageBreak || !prev) out += '\n';
        else if (prev.eol || !sameLine(prev, seg)) out += '\n';
        else if (!/\s$/.test(out) && !/^\s/.test(piece)) out += ' ';
      }
      out += piece;
      prev = seg;
      pendingPageBreak = false;
    }
    if (out) pendingPageBreak = true;
    prev = null;
  }
  return out;
}

/** The word around an offset of a segment: [from, to). White space and punctuation end words. */
export function wordAt(seg: TextSegment, offset: number): [number, number] {
  const cs = chars(seg);
  const isWord = (c: string | undefined) => c !== undefined && /[\p{L}\p{N}_'’-]/u.test(c);
  let i = Math.max(0, Math.min(offset, cs.length));
  if (!isWord(cs[i]) && isWord(cs[i - 1])) i--;
  if (!isWord(cs[i])) return [i, Math.min(i + 1, cs.length)];
  let from = i;
  let to = i;
  while (from > 0 && isWord(cs[from - 1])) from--;
  while (to < cs.length && isWord(cs[to])) to++;
  return [from, to];
}

/** The whole text of a page as a range (Ctrl+A). */
export function pageRange(page: number, segments: readonly TextSegment[]): TextRange | null {
  if (!segments.length) return null;
  const last = segments.length - 1;
  return { anchor: { page, seg: 0, offset: 0 }, focus: { page, seg: last, offset: chars(segments[last]).length } };
}
