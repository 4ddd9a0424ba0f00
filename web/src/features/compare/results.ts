// The results of a comparison in a window of their own: the page pairs with
// their differences on the left, the two pages side by side with the changed
// words outlined, the list of the pair's changes under them, and the way from
// one change to the next. The pixel differences can be laid over the revised page.

import { api } from '../../api';
import { invoke } from '../../bridge';
import { decodeRaw } from '../../logic/raw';
import { nextTicket } from '../../logic/scheduler';
import { button, debounce, h } from '../../ui/dom';
import type { CompareDoc } from './choose';
import type { Comparison } from './comparison';
import { I } from '../../ui/icons';
import type { Editor } from '../../ui/editor';
import { showModal } from '../../ui/overlay';
import {
  changeCounter,
  describeChange,
  firstPosition,
  fitScale,
  kindLabel,
  pairRows,
  rowDetail,
  rowTitle,
  sideMarks,
  stepChange,
  summarise,
  titleOf,
  type PairRow,
  type Position,
} from './model';
import { saveReport } from './report';

// Largest scale the engine accepts for the difference image.
const MAX_OVERLAY_SCALE = 8;
// Zoom levels of the two pages, as multiples of the pane's width.
const ZOOMS = [1, 1.5, 2, 3];
// The pane's padding on both sides, and room for a scroll bar that appears once the page is taller than the pane.
const SHEET_MARGIN = 28 + 14;

/** One side of the window: a document's page, drawn to the pane's width, with its marks. */
class SidePane {
  readonly el: HTMLElement;
  readonly scroller: HTMLElement;
  private readonly pageText: HTMLElement;
  private readonly sheet: HTMLElement;
  private readonly canvas: HTMLCanvasElement;
  readonly overlay: HTMLCanvasElement;
  private readonly marks: HTMLElement;
  private generation = 0;
  /** CSS pixels per point of the page shown, and the scale it was rendered at. */
  cssScale = 1;
  renderScale = 1;

  constructor(
    readonly side: 'a' | 'b',
    readonly view: CompareDoc,
    private readonly pick: (change: number) => void,
  ) {
    this.pageText = h('span', { class: 'cmp-side-page' });
    this.canvas = h('canvas', { class: 'cmp-page', 'data-testid': 'cmp-page' });
    this.overlay = h('canvas', { class: 'cmp-overlay', 'data-testid': 'cmp-overlay', hidden: true });
    this.marks = h('div', { class: 'cmp-marks' });
    this.sheet = h('div', { class: 'cmp-sheet', 'data-testid': 'cmp-sheet' }, this.canvas, this.overlay, this.marks);
    this.scroller = h('div', { class: 'cmp-scroll', 'data-testid': 'cmp-scroll' }, this.sheet);
    this.el = h(
      'section',
      { class: `cmp-side cmp-side-${side}`, 'data-testid': `cmp-side-${side}` },
      h(
        'header',
        { class: 'cmp-side-head' },
        h('span', { class: 'cmp-side-label' }, side === 'a' ? 'Original' : 'Revised'),
        h('span', { class: 'cmp-side-name', title: view.state.path }, view.state.name),
        this.pageText,
      ),
      this.scroller,
    );
  }

  /** Shows a page of this side (or the note that the pair has none) with the pair's marks. */
  async show(row: PairRow, zoom: number): Promise<void> {
    const gen = ++this.generation;
    const page = this.side === 'a' ? row.pageA : row.pageB;
    this.overlay.hidden = true;
    this.marks.replaceChildren();
    this.sheet.className = 'cmp-sheet';
    if (page === null) {
      this.pageText.textContent = '';
      this.sheet.classList.add('missing');
      this.sheet.style.width = this.sheet.style.height = '';
      this.canvas.width = this.canvas.height = 0;
      this.marks.append(
        h('div', { class: 'cmp-missing', 'data-testid': 'cmp-missing' }, this.side === 'a' ? 'Not in the original: this page was inserted.' : 'Not in the revised version: this page was removed.'),
      );
      return;
    }
    this.pageText.textContent = `Page ${page + 1} of ${this.view.state.pageCount}`;
    if (row.status === 'inserted' || row.status === 'deleted') this.sheet.classList.add('whole', row.status);
    const [w, hgt] = this.view.state.pageSizes[page] ?? [612, 792];
    this.cssScale = Math.min(MAX_OVERLAY_SCALE, fitScale(w, this.scroller.clientWidth - SHEET_MARGIN) * zoom);
    const dpr = window.devicePixelRatio || 1;
    this.renderScale = Math.min(MAX_OVERLAY_SCALE, this.cssScale * dpr);
    this.sheet.style.width = `${Math.round(w * this.cssScale)}px`;
    this.sheet.style.height = `${Math.round(hgt * this.cssScale)}px`;
    for (const m of sideMarks(row, this.side)) {
      const s = this.cssScale;
      const el = h('div', {
        class: `cmp-mark k-${m.kind} ${this.side === 'a' ? 'removed' : 'added'}`,
        'data-testid': 'cmp-mark',
        dataset: { change: String(m.change) },
        title: kindLabel(m.kind),
        style: { left: `${m.rect.x * s - 2}px`, top: `${m.rect.y * s - 2}px`, width: `${m.rect.w * s + 4}px`, height: `${m.rect.h * s + 4}px` },
      });
      el.addEventListener('click', () => this.pick(m.change));
      this.marks.append(el);
    }
    try {
      const img = decodeRaw(await api.render(this.view.id, page, this.renderScale, null, nextTicket(), 'visible'));
      if (gen !== this.generation) return;
      this.canvas.width = img.width;
      this.canvas.height = img.height;
      this.canvas.getContext('2d')?.putImageData(new ImageData(img.pixels, img.width, img.height), 0, 0);
      this.sheet.classList.add('drawn');
    } catch {
      if (gen === this.generation) this.sheet.classList.add('failed');
    }
  }

  /** Draws the engine's difference image over this (the revised) page. */
  async showOverlay(row: PairRow, a: CompareDoc): Promise<void> {
    const gen = this.generation;
    if (row.pageA === null || row.pageB === null) return;
    const data = await invoke<ArrayBuffer>('pdf_compare_overlay', {
      a: a.id,
      pageA: row.pageA,
      b: this.view.id,
      pageB: row.pageB,
      scale: this.renderScale,
    });
    if (gen !== this.generation) return;
    const img = decodeRaw(data);
    this.overlay.width = img.width;
    this.overlay.height = img.height;
    this.overlay.getContext('2d')?.putImageData(new ImageData(img.pixels, img.width, img.height), 0, 0);
    this.overlay.hidden = false;
    this.sheet.classList.add('overlaid');
  }

  hideOverlay(): void {
    this.overlay.hidden = true;
    this.sheet.classList.remove('overlaid');
  }

  /**
   * Outlines a change strongly and brings it into view; the whole page for a
   * page-level change. Answers where the change is on the page (points from
   * the top), or null when this side has no mark for it.
   */
  highlight(change: number | null): number | null {
    let first: HTMLElement | null = null;
    for (const m of this.marks.querySelectorAll<HTMLElement>('.cmp-mark')) {
      const on = change !== null && m.dataset.change === String(change);
      m.classList.toggle('current', on);
      if (on && !first) first = m;
    }
    const sc = this.scroller;
    if (!first) {
      sc.scrollTop = 0;
      return null;
    }
    this.scrollToPoint(first.offsetTop / this.cssScale);
    // Sideways only when the change is out of sight (the pages are zoomed in).
    const left = first.offsetLeft + this.sheet.offsetLeft;
    if (left < sc.scrollLeft || left + first.offsetWidth > sc.scrollLeft + sc.clientWidth) {
      sc.scrollLeft = Math.max(0, left - 24);
    }
    return first.offsetTop / this.cssScale;
  }

  /** Scrolls so that a height of the page (points from its top) sits a third down the pane. */
  scrollToPoint(yPt: number): void {
    const sc = this.scroller;
    sc.scrollTop = Math.max(0, yPt * this.cssScale + this.sheet.offsetTop - sc.clientHeight / 3);
  }
}

/** Shows the results until the person closes them. */
export async function showResults(ed: Editor, cmp: Comparison): Promise<void> {
  const rows = pairRows(cmp.result);
  const summary = summarise(cmp.result);
  let at: Position | null = firstPosition(rows);
  let shownRow = -1;
  let zoom = 0;

  const only = h('input', { type: 'checkbox', checked: summary.total > 0 && rows.some((r) => r.status === 'same') });
  const pixels = h('input', { type: 'checkbox' });
  const counter = h('span', { class: 'cmp-counter', 'data-testid': 'cmp-counter', 'aria-live': 'polite' });
  const prev = button('', () => go(-1), { icon: I.prev, title: 'Previous difference (P)', class: 'icon-btn cmp-prev' });
  const next = button('', () => go(1), { icon: I.next, title: 'Next difference (N)', class: 'icon-btn cmp-next' });
  const zoomOut = button('', () => setZoom(-1), { icon: I.zoomOut, title: 'Zoom out', class: 'icon-btn' });
  const zoomIn = button('', () => setZoom(1), { icon: I.zoomIn, title: 'Zoom in', class: 'icon-btn' });
  const list = h('div', { class: 'cmp-pairs', role: 'listbox', 'aria-label': 'Pages', tabindex: '0' });
  const changes = h('div', { class: 'cmp-changes' });
  const pick = (change: number) => at && select({ row: at.row, change });
  const sideA = new SidePane('a', cmp.a, pick);
  const sideB = new SidePane('b', cmp.b, pick);

  // The two pages scroll together, each in proportion to its own height; not
  // while a change is being brought into view on each side, nor for the echo
  // of a scroll made here.
  let quietUntil = 0;
  let echo: HTMLElement | null = null;
  const follow = (from: SidePane, to: SidePane) =>
    from.scroller.addEventListener('scroll', () => {
      if (echo === from.scroller) return void (echo = null);
      if (performance.now() < quietUntil) return;
      const range = from.scroller.scrollHeight - from.scroller.clientHeight;
      const other = to.scroller.scrollHeight - to.scroller.clientHeight;
      if (range <= 0 || other <= 0) return;
      const top = (from.scroller.scrollTop / range) * other;
      if (Math.abs(to.scroller.scrollTop - top) < 1) return;
      echo = to.scroller;
      to.scroller.scrollTop = top;
    });
  follow(sideA, sideB);
  follow(sideB, sideA);

  const renderList = () => {
    list.replaceChildren(
      ...rows
        .filter((r) => !only.checked || r.status !== 'same' || r.index === at?.row)
        .map((r) => {
          const item = h(
            'button',
            {
              type: 'button',
              class: `cmp-pair ${r.status} ${r.index === at?.row ? 'current' : ''}`,
              'data-testid': 'cmp-pair',
              role: 'option',
              'aria-selected': String(r.index === at?.row),
              dataset: { row: String(r.index) },
              tabindex: '-1',
            },
            h('span', { class: 'cmp-pair-title', 'data-testid': 'cmp-pair-title' }, rowTitle(r)),
            h('span', { class: 'cmp-pair-detail' }, rowDetail(r)),
          );
          item.addEventListener('click', () => select({ row: r.index, change: r.changes.length ? 0 : null }));
          return item;
        }),
    );
    if (!list.childElementCount) list.append(h('div', { class: 'hint cmp-empty' }, 'No page has differences.'));
    list.querySelector<HTMLElement>('.cmp-pair.current')?.scrollIntoView({ block: 'nearest' });
  };

  const renderChanges = (row: PairRow) => {
    if (!row.changes.length) {
      changes.replaceChildren(
        h('div', { class: 'hint cmp-empty' }, cmp.visual ? 'These pages have the same words and look alike.' : 'These pages have the same words.'),
      );
      return;
    }
    changes.replaceChildren(
      ...row.changes.map((c, i) => {
        const item = h(
          'button',
          { type: 'button', class: `cmp-change k-${c.kind} ${at?.change === i ? 'current' : ''}`, 'data-testid': 'cmp-change', dataset: { change: String(i) } },
          h('span', { class: 'cmp-kind' }, kindLabel(c.kind)),
          h('span', { class: 'cmp-change-text' }, describeChange(c)),
        );
        item.addEventListener('click', () => select({ row: row.index, change: i }));
        return item;
      }),
    );
    changes.querySelector<HTMLElement>('.cmp-change.current')?.scrollIntoView({ block: 'nearest' });
  };

  const refreshOverlay = async (row: PairRow) => {
    const both = row.pageA !== null && row.pageB !== null;
    pixels.disabled = !both;
    if (!pixels.checked || !both) return sideB.hideOverlay();
    try {
      await sideB.showOverlay(row, cmp.a);
    } catch {
      sideB.hideOverlay();
    }
  };

  const select = (pos: Position) => {
    at = pos;
    const row = rows[pos.row];
    prev.disabled = !stepChange(rows, at, -1);
    next.disabled = !stepChange(rows, at, 1);
    counter.textContent = changeCounter(rows, at);
    renderList();
    renderChanges(row);
    const highlight = () => {
      quietUntil = performance.now() + 200;
      // A change marked on one side only (words added, or removed) brings the
      // other side to the same height of its page: both panes show the same place.
      const ya = sideA.highlight(pos.change);
      const yb = sideB.highlight(pos.change);
      if (ya === null && yb !== null && pos.change !== null) sideA.scrollToPoint(yb);
      else if (yb === null && ya !== null && pos.change !== null) sideB.scrollToPoint(ya);
    };
    if (shownRow !== pos.row) {
      shownRow = pos.row;
      void Promise.all([sideA.show(row, ZOOMS[zoom]), sideB.show(row, ZOOMS[zoom])]).then(() => {
        if (at === pos) highlight();
        return refreshOverlay(row);
      });
    }
    highlight();
  };

  function setZoom(step: 1 | -1): void {
    zoom = Math.max(0, Math.min(ZOOMS.length - 1, zoom + step));
    zoomOut.disabled = zoom === 0;
    zoomIn.disabled = zoom === ZOOMS.length - 1;
    redraw();
  }

  // Drawn again for a new zoom or a new window size.
  function redraw(): void {
    shownRow = -1;
    if (at) select(at);
  }

  function go(dir: 1 | -1): void {
    const to = stepChange(rows, at, dir);
    if (to) select(to);
  }

  only.addEventListener('change', renderList);
  pixels.addEventListener('change', () => at && void refreshOverlay(rows[at.row]));

  const body = h(
    'div',
    { class: 'cmp-results-body' },
    h(
      'div',
      { class: 'cmp-bar', 'data-testid': 'cmp-bar' },
      h('span', { class: `cmp-summary ${summary.total ? '' : 'none'}`, 'data-testid': 'cmp-summary' }, summary.line),
      h('div', { class: 'cmp-nav' }, prev, counter, next),
      h('div', { class: 'cmp-nav' }, zoomOut, zoomIn),
      h('label', { class: 'check', 'data-testid': 'check' }, only, h('span', null, 'Only pages with differences')),
      h('label', { class: 'check', 'data-testid': 'check', title: 'Marks in pink every spot where the revised page looks different' }, pixels, h('span', null, 'Show pixel differences')),
    ),
    h(
      'div',
      { class: 'cmp-main' },
      list,
      h('div', { class: 'cmp-work' }, h('div', { class: 'cmp-pages' }, sideA.el, sideB.el), changes),
    ),
  );
  body.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const k = e.key.toLowerCase();
    if (k === 'n' || k === 'p') {
      e.preventDefault();
      go(k === 'n' ? 1 : -1);
    } else if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && list.contains(e.target as Node)) {
      e.preventDefault();
      const items = [...list.querySelectorAll<HTMLElement>('.cmp-pair')];
      const i = items.findIndex((el) => el.classList.contains('current'));
      const to = items[Math.max(0, Math.min(items.length - 1, i + (e.key === 'ArrowDown' ? 1 : -1)))];
      if (to) {
        const r = rows[Number(to.dataset.row)];
        select({ row: r.index, change: r.changes.length ? 0 : null });
        list.querySelector<HTMLElement>('.cmp-pair.current')?.focus();
      }
    }
  });

  const closed = showModal({
    title: titleOf(cmp.a.state.name, cmp.b.state.name),
    className: 'cmp-results',
      testid: 'cmp-results',
    body,
    buttons: [
      { label: 'Save report…', value: 'report' },
      { label: 'Close', value: 'cancel', kind: 'primary' },
    ],
    // The report is saved from the open window, which stays open.
    validate: async () => {
      // Opening the report closes this window first, if it is still open.
      const close = () => body.isConnected && body.closest('.modal')?.querySelector<HTMLElement>('button[data-value="cancel"]')?.click();
      await saveReport(ed, cmp, summary.line, close);
      return false;
    },
  });
  // The window is in the page now: the panes have their widths.
  zoomOut.disabled = true;
  if (at) select(at);
  else counter.textContent = changeCounter(rows, null);
  const resized = debounce(redraw, 200);
  window.addEventListener('resize', resized);
  try {
    await closed;
  } finally {
    resized.cancel();
    window.removeEventListener('resize', resized);
  }
}
