// Page thumbnails in the side panel: click, Ctrl+click and Shift+click to
// select, drag to reorder, and the page commands on the selection.

import { api, type DocState } from '../api';
import { engineSize } from '../logic/layout';
import { clampSelection, clickSelect, isIdentity, moveOrder, type PageSelection } from '../logic/pages';
import { decodeRaw } from '../logic/raw';
import { RenderScheduler } from '../logic/scheduler';
import { specKey, type RenderSpec } from '../logic/tiles';
import { followMouse, h } from './dom';

const ITEM_H = 176;
const THUMB_W = 132;
const THUMB_H = 144;

export interface ThumbsHost {
  goToPage(page: number): void;
  selectionChanged(sel: PageSelection): void;
  reorder(order: number[], moved: number[], drop: number): void;
  contextMenu(e: MouseEvent): void;
  deleteSelected(): void;
}

interface Item {
  el: HTMLElement;
  frame: HTMLElement;
  canvas: HTMLCanvasElement | null;
}

export class Thumbnails {
  readonly el: HTMLElement;
  private readonly content: HTMLElement;
  private readonly dropLine: HTMLElement;
  private state: DocState;
  private items = new Map<number, Item>();
  private scheduler: RenderScheduler;
  private frame = 0;
  private visible = false;
  /** Set while the page view waits for its first image: thumbnails would only delay it. */
  private held = false;
  private dpr = window.devicePixelRatio || 1;
  selection: PageSelection = { pages: [], anchor: null };
  private current = 0;
  private focusIndex = 0;
  private suppressClick = false;
  private resizeObserver: ResizeObserver;

  constructor(
    state: DocState,
    private readonly host: ThumbsHost,
  ) {
    this.state = state;
    this.dropLine = h('div', { class: 'drop-line', hidden: true });
    this.content = h('div', { class: 'thumbs-content' }, this.dropLine);
    this.el = h('div', { class: 'thumbs', tabindex: '0', role: 'listbox', 'aria-multiselectable': 'true' }, this.content);
    this.scheduler = new RenderScheduler(
      (spec, ticket) => api.render(this.state.id, spec.page, spec.scale, null, ticket, 'prefetch'),
      (tickets) => api.renderCancel(tickets).catch(() => 0),
      { onImage: (spec, data) => this.onImage(spec, data), onError: () => {} },
      { visible: 0, prefetch: 3 },
    );
    this.el.addEventListener('scroll', () => this.schedule(), { passive: true });
    this.el.addEventListener('keydown', (e) => this.onKey(e));
    this.resizeObserver = new ResizeObserver(() => this.schedule());
    this.resizeObserver.observe(this.el);
    this.relayout();
  }

  /**
   * Holds the thumbnails back (their frames and their renders), or lets them
   * go. The first page of a document shown is what the reader waits for;
   * thumbnails built and asked for at the same time share the engine, the
   * transfer and the page's thread with it.
   */
  hold(held: boolean): void {
    if (held === this.held) return;
    this.held = held;
    this.schedule();
  }

  setVisible(visible: boolean): void {
    if (visible === this.visible && visible) return this.schedule();
    this.visible = visible;
    if (visible) {
      // The page being read may have changed while the strip was away (an
      // outline entry followed, another tab): shown again, it is in sight.
      this.setCurrentVisible(this.current);
      this.schedule();
    } else {
      // Hidden thumbnails (another tab, another panel) give their canvases
      // back; shown again they are drawn afresh.
      cancelAnimationFrame(this.frame);
      this.frame = 0;
      this.scheduler.reset();
      for (const item of this.items.values()) this.dropItem(item);
      this.items.clear();
    }
  }

  destroy(): void {
    this.resizeObserver.disconnect();
    this.scheduler.reset();
    for (const item of this.items.values()) this.dropItem(item);
    this.items.clear();
  }

  setState(state: DocState): void {
    const changed = state.revision !== this.state.revision || state.pageCount !== this.state.pageCount;
    this.state = state;
    if (!changed) return;
    this.scheduler.reset();
    for (const item of this.items.values()) this.dropItem(item);
    this.items.clear();
    this.selection = clampSelection(this.selection, state.pageCount);
    this.relayout();
  }

  setSelection(sel: PageSelection): void {
    this.selection = clampSelection(sel, this.state.pageCount);
    this.paintSelection();
    this.host.selectionChanged(this.selection);
  }

  setCurrent(page: number): void {
    if (page === this.current) return;
    this.current = page;
    this.paintSelection();
    if (this.visible) this.setCurrentVisible(page);
  }

  private setCurrentVisible(page: number): void {
    const top = page * ITEM_H;
    if (top < this.el.scrollTop || top + ITEM_H > this.el.scrollTop + this.el.clientHeight) {
      this.el.scrollTop = top - this.el.clientHeight / 2 + ITEM_H / 2;
    }
  }

  private relayout(): void {
    this.content.style.height = `${this.state.pageCount * ITEM_H + 8}px`;
    this.schedule();
  }

  private schedule(): void {
    if (this.frame || !this.visible) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.update();
    });
  }

  private scaleFor(page: number): number {
    const [w, hPt] = this.state.pageSizes[page] ?? [612, 792];
    return Math.min(THUMB_W / w, THUMB_H / hPt) * this.dpr;
  }

  private update(): void {
    if (!this.visible) return;
    // Held, not even their frames are built: laid out and painted (each with
    // its shadow) in the frames before the first page image, they would
    // delay it.
    if (this.held) {
      this.scheduler.update([]);
      return;
    }
    this.dpr = window.devicePixelRatio || 1;
    const n = this.state.pageCount;
    const first = Math.max(0, Math.floor(this.el.scrollTop / ITEM_H) - 2);
    const last = Math.min(n - 1, Math.ceil((this.el.scrollTop + this.el.clientHeight) / ITEM_H) + 2);
    for (const [i, item] of this.items) {
      if (i < first || i > last) {
        this.dropItem(item);
        this.items.delete(i);
        this.scheduler.forget((k) => k.startsWith(`${i}@`));
      }
    }
    const specs: RenderSpec[] = [];
    for (let i = first; i <= last; i++) {
      if (!this.items.has(i)) this.items.set(i, this.createItem(i));
      const scale = this.scaleFor(i);
      specs.push({ key: specKey(i, scale, null), page: i, scale, tile: null, priority: 'prefetch', kind: 'page' });
    }
    this.scheduler.update(specs);
    this.paintSelection();
  }

  private createItem(i: number): Item {
    const [w, hPt] = this.state.pageSizes[i] ?? [612, 792];
    const scale = this.scaleFor(i);
    const [pw, ph] = engineSize(w, hPt, scale);
    const frame = h('div', {
      class: 'thumb-frame',
      style: { width: `${pw / this.dpr}px`, height: `${ph / this.dpr}px` },
    });
    const el = h(
      'div',
      {
        class: 'thumb',
        'data-testid': 'thumb',
        role: 'option',
        dataset: { page: String(i) },
        style: { top: `${i * ITEM_H}px` },
        title: `Page ${i + 1}`,
      },
      frame,
      h('div', { class: 'thumb-label' }, String(i + 1)),
    );
    el.addEventListener('click', (e) => {
      if (this.suppressClick) {
        this.suppressClick = false;
        return;
      }
      this.focusIndex = i;
      this.setSelection(clickSelect(this.selection, i, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey }));
      if (!e.ctrlKey && !e.shiftKey && !e.metaKey) this.host.goToPage(i);
      this.el.focus({ preventScroll: true });
    });
    el.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      if (!this.selection.pages.includes(i)) this.setSelection({ pages: [i], anchor: i });
      this.host.contextMenu(e);
    });
    el.addEventListener('mousedown', (e) => this.onPress(e, i));
    this.content.append(el);
    return { el, frame, canvas: null };
  }

  private dropItem(item: Item): void {
    if (item.canvas) {
      item.canvas.width = 0;
      item.canvas.height = 0;
    }
    item.el.remove();
  }

  private onImage(spec: RenderSpec, data: ArrayBuffer): void {
    const item = this.items.get(spec.page);
    if (!item) return;
    const img = decodeRaw(data);
    const c = item.canvas ?? h('canvas');
    c.width = img.width;
    c.height = img.height;
    c.getContext('2d')?.putImageData(new ImageData(img.pixels, img.width, img.height), 0, 0);
    if (!item.canvas) {
      item.canvas = c;
      item.frame.append(c);
    }
  }

  private paintSelection(): void {
    const sel = new Set(this.selection.pages);
    for (const [i, item] of this.items) {
      item.el.classList.toggle('selected', sel.has(i));
      item.el.classList.toggle('current', i === this.current);
      item.el.setAttribute('aria-selected', String(sel.has(i)));
    }
  }

  private dropIndex(clientY: number): number {
    const r = this.content.getBoundingClientRect();
    return Math.max(0, Math.min(this.state.pageCount, Math.round((clientY - r.top) / ITEM_H)));
  }

  /**
   * Reordering by dragging, done with mouse events rather than the browser's
   * drag and drop, which the window shell takes over for files dropped on it.
   */
  private onPress(e: MouseEvent, index: number): void {
    if (e.button !== 0 || e.shiftKey || e.ctrlKey || e.metaKey) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    let dragging = false;
    let moving: number[] = [];
    let ghost: HTMLElement | null = null;
    let scroller = 0;
    let lastY = y0;
    const autoScroll = () => {
      const r = this.el.getBoundingClientRect();
      if (lastY < r.top + 30) this.el.scrollTop -= 14;
      else if (lastY > r.bottom - 30) this.el.scrollTop += 14;
      showLine();
      scroller = requestAnimationFrame(autoScroll);
    };
    const showLine = () => {
      this.dropLine.hidden = false;
      this.dropLine.style.top = `${this.dropIndex(lastY) * ITEM_H - 2}px`;
    };
    const move = (ev: MouseEvent) => {
      lastY = ev.clientY;
      if (!dragging) {
        if (Math.hypot(ev.clientX - x0, ev.clientY - y0) < 6) return;
        dragging = true;
        if (!this.selection.pages.includes(index)) this.setSelection({ pages: [index], anchor: index });
        moving = [...this.selection.pages];
        ghost = h('div', { class: 'drag-ghost' }, moving.length === 1 ? `Page ${moving[0] + 1}` : `${moving.length} pages`);
        document.body.append(ghost);
        this.el.classList.add('dragging');
        scroller = requestAnimationFrame(autoScroll);
      }
      ghost!.style.left = `${ev.clientX + 12}px`;
      ghost!.style.top = `${ev.clientY + 8}px`;
      showLine();
    };
    followMouse(move, (ev) => {
      if (!dragging) return;
      cancelAnimationFrame(scroller);
      ghost?.remove();
      this.el.classList.remove('dragging');
      this.dropLine.hidden = true;
      this.suppressClick = true;
      setTimeout(() => (this.suppressClick = false), 0);
      const r = this.el.getBoundingClientRect();
      if (ev.clientX < r.left || ev.clientX > r.right) return;
      const drop = this.dropIndex(ev.clientY);
      const order = moveOrder(this.state.pageCount, moving, drop);
      if (!isIdentity(order)) this.host.reorder(order, moving, drop);
    });
  }

  /** The insertion index for files dropped at a point of the window, or null when it is not over the panel. */
  dropPosition(clientX: number, clientY: number): number | null {
    const r = this.el.getBoundingClientRect();
    if (!this.visible || clientX < r.left || clientX > r.right || clientY < r.top || clientY > r.bottom) return null;
    const c = this.content.getBoundingClientRect();
    return Math.max(0, Math.min(this.state.pageCount, Math.round((clientY - c.top) / ITEM_H)));
  }

  private onKey(e: KeyboardEvent): void {
    const n = this.state.pageCount;
    const cur = this.selection.pages.length ? this.focusIndex : this.current;
    const move = (to: number) => {
      const t = Math.max(0, Math.min(n - 1, to));
      this.focusIndex = t;
      this.setSelection(e.shiftKey ? clickSelect(this.selection, t, { ctrl: false, shift: true }) : { pages: [t], anchor: t });
      this.setCurrentVisible(t);
      if (!e.shiftKey) this.host.goToPage(t);
    };
    if (e.key === 'ArrowDown') move(cur + 1);
    else if (e.key === 'ArrowUp') move(cur - 1);
    else if (e.key === 'Home') move(0);
    else if (e.key === 'End') move(n - 1);
    else if (e.key === 'Delete') this.host.deleteSelected();
    else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'a') {
      this.setSelection({ pages: Array.from({ length: n }, (_, i) => i), anchor: 0 });
    } else return;
    e.preventDefault();
    e.stopPropagation();
  }
}
