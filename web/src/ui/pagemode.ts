// A tool that takes the presses on a document's pages for a while (editing
// content, drawing shapes, marking areas for redaction), and the bar over the
// page that says it is on and has the way out. One at a time per document:
// a tool that starts ends the one before, so that two never fight over a press.

import type { DocView } from './docview';
import { h } from './dom';

export interface PageMode {
  /** Ends the mode: its own Done, Escape, or another mode starting. */
  leave(): void;
}

const modes = new WeakMap<DocView, PageMode>();

/** Starts a mode on a document, ending the one that was on. */
export function enterPageMode(view: DocView, mode: PageMode): void {
  const before = modes.get(view);
  modes.set(view, mode);
  if (before && before !== mode) before.leave();
}

/** A mode that ended itself says so here. */
export function leftPageMode(view: DocView, mode: PageMode): void {
  if (modes.get(view) === mode) modes.delete(view);
}

export function pageModeOf(view: DocView): PageMode | null {
  return modes.get(view) ?? null;
}

export interface BannerOptions {
  /** The bar's test id and class beside "mode-banner". */
  name: string;
  title: string;
  text: string;
  /** Controls between the text and Done (a tool's choices). */
  controls?: Node[];
  onDone(): void;
}

/** The bar over the page while a mode is on; remove it with `remove()`. */
export function modeBanner(view: DocView, opts: BannerOptions): HTMLElement {
  const wrap = view.viewer.el.parentElement;
  const done = h('button', { type: 'button', class: 'btn primary small', 'data-testid': 'mode-done' }, 'Done');
  done.addEventListener('click', () => {
    opts.onDone();
    view.viewer.el.focus({ preventScroll: true });
  });
  const el = h(
    'div',
    { class: `mode-banner ${opts.name}`, 'data-testid': `mode-banner ${opts.name}`, role: 'status' },
    h('strong', null, opts.title),
    h('span', { class: 'mode-text' }, opts.text),
    opts.controls ?? [],
    done,
  );
  // A press on the bar is the bar's, not the page's.
  el.addEventListener('mousedown', (e) => e.stopPropagation());
  wrap?.append(el);
  return el;
}
