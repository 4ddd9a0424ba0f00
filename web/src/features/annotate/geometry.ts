// Annotations on the page under the mouse: which one a press lands on (what is
// drawn, not the whole box: the inside of an empty rectangle stays text that
// can be selected), which handles a chosen one has, and what a drag or an
// arrow key makes of it. Page points, top-left origin; no DOM here.

import type { Area } from '../../api';
import {
  ALL_HANDLES,
  distanceToSegment,
  inBox,
  movedBox,
  resizedBox,
  boxBetween,
  round2,
  roundBox,
  thinStroke,
  type Handle,
  type Point,
} from '../../logic/boxes';
import { canEdit, MARKUP_KINDS, type AnnotationInfo, type AnnotationSpec } from './logic';

/** The smallest a box gets by dragging a handle, in points. */
export const MIN_SIDE = 4;

export function isMarkup(a: Pick<AnnotationInfo, 'kind'>): boolean {
  return MARKUP_KINDS.includes(a.kind);
}

function isLine(a: Pick<AnnotationInfo, 'kind' | 'line'>): a is AnnotationInfo & { line: [number, number, number, number] } {
  return (a.kind === 'line' || a.kind === 'arrow') && !!a.line;
}

/** Whether a press at p lands on what the annotation draws, within `tol` points. */
export function hitsAnnotation(a: AnnotationInfo, p: Point, tol: number): boolean {
  const reach = tol + Math.max(0, a.width) / 2;
  switch (a.kind) {
    case 'highlight':
    case 'underline':
    case 'strikeout':
    case 'squiggly':
      return (a.quads.length ? a.quads : [a.rect]).some((q) => inBox(q, p));
    case 'line':
    case 'arrow': {
      if (!a.line) return inBox(a.rect, p);
      const [x1, y1, x2, y2] = a.line;
      return distanceToSegment(p, { x: x1, y: y1 }, { x: x2, y: y2 }) <= reach;
    }
    case 'ink':
      return a.ink.some((stroke) =>
        stroke.length === 1
          ? Math.hypot(p.x - stroke[0][0], p.y - stroke[0][1]) <= reach
          : stroke.some((pt, i) => i > 0 && distanceToSegment(p, { x: stroke[i - 1][0], y: stroke[i - 1][1] }, { x: pt[0], y: pt[1] }) <= reach),
      );
    case 'square': {
      const r = a.rect;
      if (!inBox(r, p, reach)) return false;
      if (a.fill || r.w <= 2 * reach || r.h <= 2 * reach) return true;
      // Without a fill only the border is drawn.
      const inner = Math.min(p.x - r.x, r.x + r.w - p.x, p.y - r.y, r.y + r.h - p.y);
      return inner <= reach;
    }
    case 'circle': {
      const r = a.rect;
      const rx = r.w / 2;
      const ry = r.h / 2;
      const cx = r.x + rx;
      const cy = r.y + ry;
      if (rx <= reach || ry <= reach) return inBox(r, p, reach);
      const d = Math.hypot((p.x - cx) / rx, (p.y - cy) / ry);
      if (a.fill && d <= 1) return true;
      // The distance to the outline along the ray from the centre.
      const fromCentre = Math.hypot(p.x - cx, p.y - cy);
      return d > 0 && Math.abs(fromCentre - fromCentre / d) <= reach;
    }
    default:
      return inBox(a.rect, p, tol);
  }
}

/**
 * The annotation a press lands on: of those on the page that can be changed,
 * the one drawn last (the page's list draws in order, so it is on top).
 */
export function annotationAt(list: readonly AnnotationInfo[], page: number, p: Point, tol: number): AnnotationInfo | null {
  for (let i = list.length - 1; i >= 0; i--) {
    const a = list[i];
    if (a.page !== page || a.hidden || !canEdit(a)) continue;
    if (hitsAnnotation(a, p, tol)) return a;
  }
  return null;
}

/** What a chosen annotation offers to drag: handles around its box, its two ends, or nothing but itself. */
export function handlesOf(a: AnnotationInfo): readonly Handle[] | 'ends' {
  if (isLine(a)) return 'ends';
  switch (a.kind) {
    case 'square':
    case 'circle':
    case 'freetext':
    case 'stamp':
    case 'ink':
      return ALL_HANDLES;
    default:
      // A note's icon keeps its size; marks follow the text they mark.
      return [];
  }
}

/** The ends of a line or an arrow. */
export function lineEnds(a: AnnotationInfo): [Point, Point] | null {
  if (!isLine(a)) return null;
  const [x1, y1, x2, y2] = a.line;
  return [
    { x: x1, y: y1 },
    { x: x2, y: y2 },
  ];
}

/** What the mouse or the keys do to a chosen annotation, in points. */
export type Change =
  | { kind: 'move'; dx: number; dy: number }
  | { kind: 'resize'; handle: Handle; dx: number; dy: number }
  | { kind: 'end'; end: 0 | 1; dx: number; dy: number };

export interface Shape {
  rect: Area;
  line: [number, number, number, number] | null;
}

/** Where the annotation would be after the change: its box, and its ends for a line. */
export function changedShape(a: AnnotationInfo, c: Change): Shape {
  if (isLine(a)) {
    let [x1, y1, x2, y2] = a.line;
    if (c.kind === 'end') {
      if (c.end === 0) [x1, y1] = [x1 + c.dx, y1 + c.dy];
      else [x2, y2] = [x2 + c.dx, y2 + c.dy];
    } else {
      [x1, y1, x2, y2] = [x1 + c.dx, y1 + c.dy, x2 + c.dx, y2 + c.dy];
    }
    return { rect: { x: Math.min(x1, x2), y: Math.min(y1, y2), w: Math.abs(x2 - x1), h: Math.abs(y2 - y1) }, line: [x1, y1, x2, y2] };
  }
  if (c.kind === 'resize') return { rect: resizedBox(a.rect, c.handle, c.dx, c.dy, MIN_SIDE), line: null };
  return { rect: movedBox(a.rect, c.dx, c.dy), line: null };
}

/**
 * The update that makes the change: a line's new ends, or a new box (the
 * engine carries marks, strokes and a moved line's ends along with the box).
 */
export function changeSpec(a: AnnotationInfo, c: Change): AnnotationSpec {
  const shape = changedShape(a, c);
  if (shape.line) return { line: shape.line.map(round2) as [number, number, number, number] };
  return { rect: roundBox(shape.rect) };
}

/** Whether a change moves anything at all (a press and let go in place does not). */
export function isNoChange(c: Change): boolean {
  return Math.abs(c.dx) < 1e-6 && Math.abs(c.dy) < 1e-6;
}

// ---- Drawing new shapes ------------------------------------------------------------

export type DrawTool = 'square' | 'circle' | 'line' | 'arrow' | 'ink';

/** The smallest shape worth keeping, in points: a click draws nothing. */
const MIN_DRAG = 2;

/** What a finished drag makes, or null when it is too small to be meant. */
export function drawnSpec(tool: DrawTool, points: readonly Point[], color: string): AnnotationSpec | null {
  if (points.length < 2) return null;
  const a = points[0];
  const b = points[points.length - 1];
  const width = tool === 'ink' ? 2 : 1.5;
  if (tool === 'square' || tool === 'circle') {
    const rect = boxBetween(a, b);
    if (rect.w < MIN_DRAG && rect.h < MIN_DRAG) return null;
    return { kind: tool, rect: roundBox(rect), color, width };
  }
  if (tool === 'line' || tool === 'arrow') {
    if (Math.hypot(b.x - a.x, b.y - a.y) < MIN_DRAG) return null;
    return { kind: tool, line: [round2(a.x), round2(a.y), round2(b.x), round2(b.y)], color, width };
  }
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  if (Math.max(...xs) - Math.min(...xs) < MIN_DRAG && Math.max(...ys) - Math.min(...ys) < MIN_DRAG) return null;
  const stroke = thinStroke(points, 1);
  return { kind: 'ink', ink: [stroke.map((p) => [round2(p.x), round2(p.y)] as [number, number])], color, width };
}
