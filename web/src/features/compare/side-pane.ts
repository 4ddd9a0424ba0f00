// One side of the comparison's results: a document's page drawn to the
// pane's width, with the changed words outlined, and the pixel differences
// laid over the revised page.

import { api } from '../../api';
import { invoke } from '../../bridge';
import { decodeRaw } from '../../logic/raw';
import { nextTicket } from '../../logic/scheduler';
import { h } from '../../ui/dom';
import type { CompareDoc } from './choose';
import { fitScale, kindLabel, sideMarks, type PairRow } from './model';

// Largest scale the engine accepts for the difference image.
const MAX_OVERLAY_SCALE = 8;
// The pane's padding on both sides, and room for a scroll bar that appears once the page is taller than the pane.
const SHEET_MARGIN = 28 + 14;

/** One side of the window: a document's page, drawn to the pane's width, with its marks. */
export class SidePane {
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

