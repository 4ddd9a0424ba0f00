// Areas marked for redaction by dragging a box over the page: a mode with its
// bar over the page, in which every box dragged out becomes a mark (the
// dialog of Mark area for redaction… stays for exact values). Esc or Done
// ends it; Esc while dragging drops the box.

import { boxBetween, type Point } from '../../logic/boxes';
import type { DocView } from '../../ui/docview';
import { h } from '../../ui/dom';
import type { PagePoint } from '../../ui/features';
import { toast } from '../../ui/overlay';
import { followPageDrag } from '../../ui/pagedrag';
import { enterPageMode, leftPageMode, modeBanner, pageModeOf, type PageMode } from '../../ui/pagemode';
import { clipToPage } from './requests';
import { marksOf } from './ui';

/** A box smaller than this on both sides (points) is a click, not an area. */
const MIN_AREA_SIDE = 2;

interface AreaMode extends PageMode {
  banner: HTMLElement;
  cancelDrag: (() => void) | null;
}

const modes = new WeakMap<DocView, AreaMode>();

/** The area a drag between two points marks on a page of the given size, or null for a click. */
export function draggedArea(a: Point, b: Point, size: readonly [number, number]) {
  const box = boxBetween(a, b);
  if (box.w < MIN_AREA_SIDE && box.h < MIN_AREA_SIDE) return null;
  return clipToPage(box, size);
}

export function markingAreas(view: DocView): boolean {
  const m = modes.get(view);
  return !!m && pageModeOf(view) === m;
}

/** Starts marking areas by dragging (nothing happens when it is on already). */
export function startMarkingAreas(view: DocView): void {
  if (markingAreas(view)) return;
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' || view.el.hidden || modes.get(view) !== mode) return;
    e.preventDefault();
    e.stopPropagation();
    if (mode.cancelDrag) mode.cancelDrag();
    else mode.leave();
  };
  const mode: AreaMode = {
    cancelDrag: null,
    leave: () => {
      if (modes.get(view) !== mode) return;
      modes.delete(view);
      mode.cancelDrag?.();
      mode.banner.remove();
      document.removeEventListener('keydown', onKey, true);
      view.viewer.el.classList.remove('redact-marking');
      leftPageMode(view, mode);
    },
    banner: modeBanner(view, {
      name: 'redact-banner',
      title: 'Marking areas for redaction',
      text: 'Drag a box over what must go. Esc stops.',
      onDone: () => mode.leave(),
    }),
  };
  modes.set(view, mode);
  document.addEventListener('keydown', onKey, true);
  enterPageMode(view, mode);
  view.viewer.el.classList.add('redact-marking');
}

/** A press on a page while marking areas: the box dragged out becomes a mark. */
export function pressToMarkArea(view: DocView, at: PagePoint, e: MouseEvent): boolean {
  const mode = modes.get(view);
  if (!mode || pageModeOf(view) !== mode) return false;
  if (e.button !== 0) return true;
  e.preventDefault();
  view.viewer.el.focus({ preventScroll: true });
  const size = view.state.pageSizes[at.page] ?? [612, 792];
  const box = h('div', { class: 'redact-drag', 'data-testid': 'redact-drag' });
  view.viewer.pageElement(at.page)?.append(box);
  const stop = followPageDrag(view, at, {
    move: (points) => {
      const r = boxBetween(points[0], points[points.length - 1]);
      const k = view.viewer.cssPerPt || 1;
      Object.assign(box.style, { left: `${r.x * k}px`, top: `${r.y * k}px`, width: `${r.w * k}px`, height: `${r.h * k}px` });
    },
    end: (points) => {
      mode.cancelDrag = null;
      box.remove();
      const rect = draggedArea(points[0], points[points.length - 1], size);
      if (!rect) return;
      const fresh = marksOf(view).add([{ page: at.page, rects: [rect], source: 'area' }]);
      view.viewer.drawMarks();
      if (!fresh.length) toast('That area is already marked.');
    },
  });
  mode.cancelDrag = () => {
    mode.cancelDrag = null;
    stop();
    box.remove();
  };
  return true;
}
