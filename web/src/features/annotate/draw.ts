// Drawing on the page: rectangles, ellipses, lines and arrows dragged out with
// the mouse, and the pen, which draws what the mouse draws. A bar over the
// page holds the tools, the colours and the way out (Done, or Esc); the tool
// stays chosen until it is changed, and every shape is one step of the history.

import type { DocView } from '../../ui/docview';
import { h } from '../../ui/dom';
import type { Editor } from '../../ui/editor';
import { stateOf as stateFrom, type PagePoint } from '../../ui/features';
import { followPageDrag } from '../../ui/pagedrag';
import { enterPageMode, leftPageMode, modeBanner, pageModeOf, type PageMode } from '../../ui/pagemode';
import { boxBetween, type Point } from '../../logic/boxes';
import { annotations } from './commands';
import { drawnSpec, type DrawTool } from './geometry';
import { DEFAULT_COLORS, PALETTE } from './logic';

export const DRAW_TOOLS: { tool: DrawTool; label: string }[] = [
  { tool: 'square', label: 'Rectangle' },
  { tool: 'circle', label: 'Ellipse' },
  { tool: 'line', label: 'Line' },
  { tool: 'arrow', label: 'Arrow' },
  { tool: 'ink', label: 'Pen' },
];

// The tool and colour last used, offered again (the session's, for every document).
let lastTool: DrawTool = 'square';
let lastColor = DEFAULT_COLORS.shape;

interface Drawing extends PageMode {
  tool: DrawTool;
  color: string;
  banner: HTMLElement;
  stopKeys(): void;
  /** Drops the shape being dragged out, while there is one. */
  cancelDrag: (() => void) | null;
}

const drawings = new WeakMap<DocView, Drawing>();

export function drawingOn(view: DocView): boolean {
  const d = drawings.get(view);
  return !!d && pageModeOf(view) === d;
}

/** Starts drawing with a tool (or changes the tool while drawing). */
export function startDrawing(ed: Editor, view: DocView, tool: DrawTool = lastTool): void {
  lastTool = tool;
  const on = drawings.get(view);
  if (on && pageModeOf(view) === on) {
    on.tool = tool;
    showTool(on);
    return;
  }
  const toolButtons = DRAW_TOOLS.map(({ tool: t, label }) =>
    h('button', { type: 'button', class: 'btn small qa-draw-tool', 'data-testid': `qa-draw-tool qa-draw-${t}`, dataset: { tool: t }, 'aria-pressed': 'false' }, label),
  );
  const swatches = PALETTE.map((c) =>
    h('button', { type: 'button', class: 'qa-swatch small', 'data-testid': 'qa-swatch', title: c, 'aria-label': `Colour ${c}`, dataset: { color: c }, style: { background: c } }),
  );
  const leave = () => {
    const d = drawings.get(view);
    if (!d) return;
    drawings.delete(view);
    d.banner.remove();
    d.stopKeys();
    view.viewer.el.classList.remove('qa-drawing');
    leftPageMode(view, d);
  };
  const d: Drawing = {
    tool,
    color: lastColor,
    leave,
    stopKeys: () => {},
    cancelDrag: null,
    banner: modeBanner(view, {
      name: 'qa-draw-banner',
      title: 'Drawing',
      text: 'Drag on the page to draw. Esc stops.',
      controls: [h('span', { class: 'qa-draw-tools', role: 'group', 'aria-label': 'Tool' }, toolButtons), h('span', { class: 'qa-draw-colors', role: 'group', 'aria-label': 'Colour' }, swatches)],
      onDone: leave,
    }),
  };
  for (const b of toolButtons) b.addEventListener('click', () => startDrawing(ed, view, b.dataset.tool as DrawTool));
  for (const s of swatches)
    s.addEventListener('click', () => {
      d.color = lastColor = s.dataset.color!;
      showTool(d);
    });
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' || view.el.hidden || drawings.get(view) !== d) return;
    e.preventDefault();
    e.stopPropagation();
    // Esc while dragging drops the shape, not the tool.
    if (d.cancelDrag) d.cancelDrag();
    else leave();
  };
  document.addEventListener('keydown', onKey, true);
  d.stopKeys = () => document.removeEventListener('keydown', onKey, true);
  drawings.set(view, d);
  enterPageMode(view, d);
  view.viewer.el.classList.add('qa-drawing');
  showTool(d);
}

function showTool(d: Drawing): void {
  for (const b of d.banner.querySelectorAll<HTMLElement>('.qa-draw-tool')) {
    const on = b.dataset.tool === d.tool;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', String(on));
  }
  for (const s of d.banner.querySelectorAll<HTMLElement>('.qa-swatch')) s.classList.toggle('selected', s.dataset.color === d.color);
}

const SVG_NS = 'http://www.w3.org/2000/svg';

/** The shape being drawn, over the page, in page points. */
function preview(view: DocView, page: number, d: Drawing): { update(points: readonly Point[]): void; remove(): void } {
  const el = view.viewer.pageElement(page);
  const [w, hgt] = view.state.pageSizes[page] ?? [612, 792];
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', 'qa-draw-preview');
  svg.setAttribute('data-testid', 'qa-draw-preview');
  svg.setAttribute('viewBox', `0 0 ${w} ${hgt}`);
  svg.setAttribute('preserveAspectRatio', 'none');
  const shape = document.createElementNS(SVG_NS, d.tool === 'square' ? 'rect' : d.tool === 'circle' ? 'ellipse' : 'polyline');
  shape.setAttribute('fill', 'none');
  shape.setAttribute('stroke', d.color);
  shape.setAttribute('stroke-width', d.tool === 'ink' ? '2' : '1.5');
  shape.setAttribute('stroke-linecap', 'round');
  shape.setAttribute('stroke-linejoin', 'round');
  svg.append(shape);
  el?.append(svg);
  return {
    update(points) {
      const a = points[0];
      const b = points[points.length - 1];
      if (!a || !b) return;
      if (d.tool === 'square' || d.tool === 'circle') {
        const r = boxBetween(a, b);
        if (d.tool === 'square') {
          shape.setAttribute('x', String(r.x));
          shape.setAttribute('y', String(r.y));
          shape.setAttribute('width', String(r.w));
          shape.setAttribute('height', String(r.h));
        } else {
          shape.setAttribute('cx', String(r.x + r.w / 2));
          shape.setAttribute('cy', String(r.y + r.h / 2));
          shape.setAttribute('rx', String(r.w / 2));
          shape.setAttribute('ry', String(r.h / 2));
        }
      } else {
        const shown = d.tool === 'ink' ? points : [a, b];
        shape.setAttribute('points', shown.map((p) => `${p.x},${p.y}`).join(' '));
      }
    },
    remove: () => svg.remove(),
  };
}

/** A press on a page while drawing: the drag draws the tool's shape, added when the mouse is let go. */
export function pressToDraw(ed: Editor, view: DocView, at: PagePoint, e: MouseEvent): boolean {
  const d = drawings.get(view);
  if (!d || pageModeOf(view) !== d) return false;
  if (e.button !== 0) return true;
  e.preventDefault();
  view.viewer.el.focus({ preventScroll: true });
  const page = at.page;
  const shown = preview(view, page, d);
  const tool = d.tool;
  const stop = followPageDrag(view, at, {
    move: (points) => shown.update(points),
    end: (points) => {
      d.cancelDrag = null;
      const spec = drawnSpec(tool, points, d.color);
      if (!spec) {
        shown.remove();
        return;
      }
      const what = tool === 'ink' ? 'drawing' : (DRAW_TOOLS.find((t) => t.tool === tool)?.label.toLowerCase() ?? 'shape');
      // The shape stays drawn over the page until the page with it has been drawn.
      void ed
        .edit(view, `Could not add the ${what}`, async () => stateFrom(await annotations.add(view.id, page, spec)))
        .finally(() => setTimeout(() => shown.remove(), 300));
    },
  });
  d.cancelDrag = () => {
    d.cancelDrag = null;
    stop();
    shown.remove();
  };
  return true;
}
