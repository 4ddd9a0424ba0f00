// A press on a page followed until the mouse button is let go, in the page's
// own points (top-left origin) and kept on the page, for the tools that draw
// on it: shapes, strokes, areas to redact.

import { clampToPage, type Point } from '../logic/boxes';
import type { DocView } from './docview';
import type { PagePoint } from './features';

export interface PageDrag {
  /** The mouse moved: every point so far, the press first. */
  move(points: readonly Point[]): void;
  /** The button was let go: every point, the last where it was let go. */
  end(points: readonly Point[]): void;
}

/** Follows the drag that a press at `at` begins; answers the way to drop it (Esc). */
export function followPageDrag(view: DocView, at: PagePoint, drag: PageDrag): () => void {
  const page = at.page;
  const size = view.state.pageSizes[page] ?? [612, 792];
  const points: Point[] = [{ x: at.x, y: at.y }];
  const pointOf = (e: MouseEvent): Point | null => {
    const el = view.viewer.pageElement(page);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    const k = view.viewer.cssPerPt || 1;
    return clampToPage({ x: (e.clientX - r.left) / k, y: (e.clientY - r.top) / k }, size);
  };
  const move = (e: MouseEvent) => {
    // The moves the web view gathered into this one, where it tells them:
    // a stroke drawn fast keeps its corners.
    const all = 'getCoalescedEvents' in e ? (e as PointerEvent).getCoalescedEvents() : [];
    for (const each of all.length ? all : [e]) {
      const p = pointOf(each);
      if (p) points.push(p);
    }
    drag.move(points);
  };
  const events = typeof PointerEvent === 'function' ? 'pointermove' : 'mousemove';
  const stop = () => {
    document.removeEventListener(events, move as EventListener, true);
    document.removeEventListener('mouseup', up, true);
  };
  const up = (e: MouseEvent) => {
    stop();
    const p = pointOf(e);
    if (p) points.push(p);
    drag.end(points);
  };
  document.addEventListener(events, move as EventListener, true);
  document.addEventListener('mouseup', up, true);
  return stop;
}
