// Boxes on a page as the mouse and the keys change them: the handles drawn on
// a chosen box, a box dragged out between two points, a box dragged by one of
// its handles, and the arrow keys' small moves. Every box is in page points
// as the page is displayed (top-left origin, y downwards).

import type { Area, Size } from '../api';

export interface Point {
  x: number;
  y: number;
}

/** A handle by the compass point it sits on. */
export type Handle = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';

export const CORNER_HANDLES: readonly Handle[] = ['nw', 'ne', 'sw', 'se'];
export const ALL_HANDLES: readonly Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

/** Where a handle sits on a box. */
export function handlePoint(r: Area, handle: Handle): Point {
  const x = handle.includes('w') ? r.x : handle.includes('e') ? r.x + r.w : r.x + r.w / 2;
  const y = handle.startsWith('n') ? r.y : handle.startsWith('s') ? r.y + r.h : r.y + r.h / 2;
  return { x, y };
}

/** The squares of a box's handles (`size` points wide), centred on their points. */
export function handleBoxes(r: Area, size: number, which: readonly Handle[] = CORNER_HANDLES): { handle: Handle; rect: Area }[] {
  const half = size / 2;
  return which.map((handle) => {
    const p = handlePoint(r, handle);
    return { handle, rect: { x: p.x - half, y: p.y - half, w: size, h: size } };
  });
}

/** The handle whose square (`size` points) holds the point, if any. */
export function handleAt(r: Area, p: Point, size: number, which: readonly Handle[] = CORNER_HANDLES): Handle | null {
  for (const { handle, rect } of handleBoxes(r, size, which)) if (inBox(rect, p)) return handle;
  return null;
}

export function inBox(r: Area, p: Point, slack = 0): boolean {
  return p.x >= r.x - slack && p.x <= r.x + r.w + slack && p.y >= r.y - slack && p.y <= r.y + r.h + slack;
}

/** The box between two corners, whichever way the mouse went. */
export function boxBetween(a: Point, b: Point): Area {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) };
}

/** A box moved by (dx, dy). */
export function movedBox(r: Area, dx: number, dy: number): Area {
  return { x: r.x + dx, y: r.y + dy, w: r.w, h: r.h };
}

/**
 * A box whose handle was dragged by (dx, dy): the sides the handle sits on
 * follow it, the opposite sides stay. A side pulled past the opposite one
 * stops `min` points before it, so the box never turns inside out.
 */
export function resizedBox(r: Area, handle: Handle, dx: number, dy: number, min = 4): Area {
  let { x, y } = r;
  let right = r.x + r.w;
  let bottom = r.y + r.h;
  if (handle.includes('w')) x = Math.min(r.x + dx, right - min);
  if (handle.includes('e')) right = Math.max(right + dx, r.x + min);
  if (handle.startsWith('n')) y = Math.min(r.y + dy, bottom - min);
  if (handle.startsWith('s')) bottom = Math.max(bottom + dy, r.y + min);
  return { x, y, w: right - x, h: bottom - y };
}

/** A point kept on a page of the given size. */
export function clampToPage(p: Point, size: Size): Point {
  return { x: Math.max(0, Math.min(p.x, size[0])), y: Math.max(0, Math.min(p.y, size[1])) };
}

/** How far an arrow key moves what is chosen: one point, ten with Shift. */
export function nudgeFor(key: string, shift: boolean): { dx: number; dy: number } | null {
  const step = shift ? 10 : 1;
  switch (key) {
    case 'ArrowLeft':
      return { dx: -step, dy: 0 };
    case 'ArrowRight':
      return { dx: step, dy: 0 };
    case 'ArrowUp':
      return { dx: 0, dy: -step };
    case 'ArrowDown':
      return { dx: 0, dy: step };
    default:
      return null;
  }
}

/** The shortest distance from a point to the segment between a and b. */
export function distanceToSegment(p: Point, a: Point, b: Point): number {
  const vx = b.x - a.x;
  const vy = b.y - a.y;
  const len2 = vx * vx + vy * vy;
  const t = len2 > 0 ? Math.max(0, Math.min(1, ((p.x - a.x) * vx + (p.y - a.y) * vy) / len2)) : 0;
  return Math.hypot(p.x - (a.x + t * vx), p.y - (a.y + t * vy));
}

/**
 * The points of a stroke drawn by hand, without those closer than `step`
 * points to the last one kept (the mouse reports many more than the line
 * needs); the last point always stays.
 */
export function thinStroke(points: readonly Point[], step = 1): Point[] {
  const out: Point[] = [];
  for (const p of points) {
    const last = out[out.length - 1];
    if (!last || Math.hypot(p.x - last.x, p.y - last.y) >= step) out.push(p);
  }
  const end = points[points.length - 1];
  if (end && out[out.length - 1] !== end) {
    // The stroke ends where the mouse let go, not a little before it.
    if (out.length > 1) out[out.length - 1] = end;
    else out.push(end);
  }
  return out;
}

/** A number rounded to hundredths of a point, as the boxes sent to the engine are. */
export function round2(v: number): number {
  return Math.round(v * 100) / 100;
}

export function roundBox(r: Area): Area {
  return { x: round2(r.x), y: round2(r.y), w: round2(r.w), h: round2(r.h) };
}
