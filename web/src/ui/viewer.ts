// The continuous page view of one document. Only pages near the viewport have
// elements; only what the viewport shows is rendered (whole pages, or a
// preview and tiles when zoomed in); what scrolls away is withdrawn from the
// renderer and its canvases are freed.

import { api, type Area, type DocState, type Size, type TextSegment } from '../api';
import { recycle } from '../bridge';
import {
  anchorAt,
  anchorPosition,
  computeLayout,
  dominantPage,
  fitZoom,
  hitPage,
  readingPage,
  READING_LINE,
  scrollTopForPage,
  visibleRange,
  type Anchor,
  type FitMode,
  type Layout,
} from '../logic/layout';
import { nextTicket, RenderScheduler } from '../logic/scheduler';
import type { SearchState } from '../logic/search';
import {
  hitTest,
  isCollapsed,
  overText,
  pageRange,
  selectedText,
  selectionRects,
  wordAt,
  type TextPos,
  type TextRange,
} from '../logic/selection';
import { Jumps } from '../logic/jumps';
import { DEFAULT_PLAN, NO_PREFETCH_PLAN, planRenders, visiblePartFirst, type RenderSpec } from '../logic/tiles';
import { clampZoom, wheelZoom } from '../logic/zoom';
import { debounce, followMouse, h } from './dom';
import { createPageView, dropPageView, placePageView, pruneTiles, putImage, sameLayout, type PageView } from './page-canvases';
import { linkElement, markElements, type PageMark } from './page-layers';
import { PageTextAndLinks } from './page-text';
import { afterNextPage, pageImageArrived } from './next-page';
import { PageSnapshots } from './snapshots';

export type ZoomMode = FitMode | 'custom';

export interface ViewerHost {
  pageChanged(page: number): void;
  zoomChanged(zoom: number, mode: ZoomMode): void;
  selectionChanged(hasSelection: boolean): void;
  openLink(url: string): void;
  renderFailed(err: unknown): void;
  /** The first image (or failure) since the view was shown has arrived. */
  firstArrived?(): void;
  /**
   * A press on a page, before it starts a text selection: a tool that works on
   * the page (a form field, a note) answers true when it took the press.
   */
  pagePress?(at: { page: number; x: number; y: number }, e: MouseEvent): boolean;
  /** Further rectangles drawn over a page (by the editing tools), in page points. */
  extraMarks?(page: number): PageMark[];
}

export type { PageMark };

const LAYOUT_GAP = 12;
const LAYOUT_PADDING = 16;
/** Pages kept with elements on each side of the visible ones. */
const KEEP_AROUND = 2;
/**
 * The longest a page shown without its number waits for its image before the
 * number is shown after all: about the moment the window's busy panel takes
 * for a call that is slow, long enough for the first page of most documents.
 */
const QUIET_NUMBER_MS = 250;

/**
 * A layout with the width it was computed for: laying out the same pages
 * again at the same zoom, density and width gives the same boxes, and a long
 * document's (2,415 pages: some 5 ms) was computed three times between its
 * open being answered and its view being shown.
 */
interface WidthLayout {
  layout: Layout;
  sizes: readonly Size[];
  containerWidth: number;
}

function layoutFor(sizes: readonly Size[], zoom: number, dpr: number, containerWidth: number, last: WidthLayout | null): WidthLayout {
  const l = last?.layout;
  if (last && l && last.sizes === sizes && l.zoom === zoom && l.dpr === dpr && last.containerWidth === containerWidth) return last;
  const layout = computeLayout(sizes, zoom, dpr, { containerWidth, gap: LAYOUT_GAP, padding: LAYOUT_PADDING });
  return { layout, sizes, containerWidth };
}

/** A view's first image, asked for before the view itself is built. */
export interface FirstRender {
  spec: RenderSpec;
  ticket: number;
  data: Promise<ArrayBuffer>;
  /** The layout the image was planned in, which the view takes when shown at that width. */
  laidOut: WidthLayout;
}

/**
 * What a view of these pages, shown afresh in a viewport of this size (at the
 * top, fitting the width, nothing drawn yet), asks for first: the band of the
 * first page that the viewport shows, and the layout it was planned in.
 */
function firstRenderSpec(
  sizes: readonly Size[],
  width: number,
  height: number,
  dpr: number,
): { spec: RenderSpec; laidOut: WidthLayout } | null {
  if (!sizes.length || width <= 0 || height <= 0) return null;
  const spacing = { gap: LAYOUT_GAP, padding: LAYOUT_PADDING };
  const zoom = clampZoom(fitZoom(sizes, 'width', width, height, 0, spacing), dpr);
  const laidOut = layoutFor(sizes, zoom, dpr, width, null);
  const viewport = { top: 0, bottom: height, left: 0, right: width };
  const specs = visiblePartFirst(laidOut.layout, planRenders(laidOut.layout, sizes, viewport, NO_PREFETCH_PLAN), viewport);
  return specs[0] ? { spec: specs[0], laidOut } : null;
}

/**
 * Asks for the first image of a document just opened while its view is
 * still to be built (`width` and `height`: the viewport it will have), so
 * that the engine draws it meanwhile; the view takes the request over
 * (Viewer's `first`), or withdraws it when it turns out to want another.
 */
export function askFirstRender(state: DocState, width: number, height: number): FirstRender | null {
  const first = firstRenderSpec(state.pageSizes, width, height, window.devicePixelRatio || 1);
  if (!first) return null;
  const { spec, laidOut } = first;
  const ticket = nextTicket();
  performance.mark('qv-first-render-asked');
  return { spec, ticket, laidOut, data: api.render(state.id, spec.page, spec.scale, spec.tile, ticket, spec.priority) };
}

export class Viewer {
  readonly el: HTMLElement;
  private readonly content: HTMLElement;
  private state: DocState;
  private sizes: Size[];
  private layout: Layout;
  /** The layout with the width it was computed for. */
  private laidOut: WidthLayout;
  private views = new Map<number, PageView>();
  private scheduler: RenderScheduler;
  private readonly pageData = new PageTextAndLinks(
    () => this.state.id,
    () => this.drawMarks(),
    (page) => {
      const v = this.views.get(page);
      if (v) this.drawLinks(v);
    },
  );
  private frame = 0;
  private active = false;
  private dpr = window.devicePixelRatio || 1;
  zoom = 1;
  mode: ZoomMode = 'width';
  current = 0;
  /** The page whose width Fit width fits: the one being read (see readingPage). */
  private fitPage = 0;
  selection: TextRange | null = null;
  private dragging: { anchor: TextPos } | null = null;
  private search: SearchState | null = null;
  private resizeObserver: ResizeObserver;
  private savedAnchor: Anchor | null = null;
  /** Scroll position of the last update, to tell a jump or a fling from reading. */
  private lastTop = 0;
  private prefetchHeld = false;
  /** Hidden, the view still has its pages' elements, to be freed (dropPages). */
  private pagesHeld = false;
  /**
   * Nothing of the view has arrived since it was shown: until the first image
   * does, only what is on screen is asked for. Pages ahead, text and links
   * would otherwise share the engine and the page's thread with it, and each
   * image drawn before the first paint delays that paint.
   */
  private waitingForFirst = true;
  /**
   * The document has just been opened and nothing of it is on screen yet: its
   * first page is asked for as the band the viewport shows, then whole.
   */
  private partFirst = true;
  /**
   * A view shown afresh gives its pages their elements without the number a
   * page not yet drawn shows (.page.quiet in styles.css). The number is set
   * in the view's one large font, and finding that font (some 15 ms of font
   * matching) was layout work on the page's thread ahead of the first image.
   * Once the first image has been painted, the pages out of sight get their
   * numbers; a page in sight waits for its own image, so that its number
   * does not flash up just before it, until QUIET_NUMBER_MS has passed.
   */
  private quietNumbers = true;
  private quietTimer = 0;
  /** The pages in sight when the view was last hidden, shown until they are drawn again. */
  private snapshots = new PageSnapshots();

  constructor(
    state: DocState,
    private readonly host: ViewerHost,
    first: FirstRender | null = null,
  ) {
    this.state = state;
    this.sizes = state.pageSizes;
    this.content = h('div', { class: 'pages' });
    this.el = h('div', { class: 'viewer', 'data-testid': 'viewer', tabindex: '0' }, this.content);
    // Not yet in the window, the view has no width of its own: it starts in
    // the layout its first image was planned in, if it has one.
    this.laidOut =
      first?.laidOut.sizes === this.sizes && first.laidOut.layout.dpr === this.dpr
        ? first.laidOut
        : layoutFor(this.sizes, this.zoom, this.dpr, this.layoutOptions().containerWidth, null);
    this.layout = this.laidOut.layout;
    this.zoom = this.layout.zoom;
    this.scheduler = new RenderScheduler(
      (spec, ticket) => {
        if (this.waitingForFirst) performance.mark('qv-first-render-asked');
        return api.render(this.state.id, spec.page, spec.scale, spec.tile, ticket, spec.priority);
      },
      (tickets) => api.renderCancel(tickets).catch(() => 0),
      {
        onImage: (spec, data) => this.onImage(spec, data),
        onError: (_spec, err) => {
          this.firstArrived();
          this.host.renderFailed(err);
        },
      },
    );
    if (first) this.scheduler.adopt(first.spec, first.ticket, first.data);
    this.el.addEventListener('scroll', () => this.schedule(), { passive: true });
    this.el.addEventListener('wheel', (e) => this.onWheel(e), { passive: false });
    this.el.addEventListener('mousedown', (e) => this.onMouseDown(e));
    this.el.addEventListener('mousemove', (e) => this.onHover(e));
    this.resizeObserver = new ResizeObserver(() => this.onResize());
    this.resizeObserver.observe(this.el);
    // Printing lays the window out for paper with the page view hidden; back
    // on screen its canvases are drawn afresh, as for a tab shown again.
    window.addEventListener('afterprint', this.redrawAfterPrint);
    this.watchDensity();
  }

  /** Moving the window to a screen of another pixel density changes what a sharp image needs. */
  private watchDensity(): void {
    const query = window.matchMedia?.(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    query?.addEventListener(
      'change',
      () => {
        this.dpr = window.devicePixelRatio || 1;
        if (this.active && this.el.clientWidth > 0) this.relayout(true);
        this.watchDensity();
      },
      { once: true },
    );
  }

  get pageCount(): number {
    return this.sizes.length;
  }

  /** Render calls made so far (the window tests read it to check that only visible pages are drawn). */
  get renderRequests(): number {
    return this.scheduler.requests;
  }

  private layoutOptions() {
    return { containerWidth: this.el?.clientWidth || 800, gap: LAYOUT_GAP, padding: LAYOUT_PADDING };
  }

  /**
   * A view that is not shown keeps only its place (page, position, zoom): its
   * page elements and canvases go. Canvases hidden and shown again come back
   * white on the screen under accelerated compositing (their layers are dropped
   * while hidden and not filled again until something is drawn on them), and
   * a tab in the background holding full-size page images is memory for
   * nothing. Shown again, the view draws what is visible afresh. Its pages
   * go once the view shown next has its first image: freeing a window of
   * page canvases (some 12 ms, each its own unmapping) came between a
   * document being opened beside this one and that document's first page.
   */
  setActive(active: boolean): void {
    if (!active && this.active) {
      this.savedAnchor = this.topAnchor();
      const top = this.el.scrollTop;
      const range = visibleRange(this.layout, top, top + this.el.clientHeight);
      const inSight = [...this.views.values()].filter((v) => range && v.index >= range.first && v.index <= range.last);
      const taken = inSight.filter((v) => v.base && v.el.classList.contains('drawn'));
      this.snapshots.take(
        taken.map((v) => [v.index, v.base!] as [number, HTMLCanvasElement]),
        this.state.revision,
      );
      // The snapshots own those canvases now: they free them once encoded.
      for (const v of taken) v.base = null;
      this.stopRendering();
      this.pagesHeld = true;
      afterNextPage(() => {
        if (!this.active) this.dropPages();
      });
    }
    if (active && !this.active) {
      this.dropPages();
      this.waitingForFirst = true;
      this.quietNumbers = true;
      clearTimeout(this.quietTimer);
      this.quietTimer = window.setTimeout(() => this.showNumbers(true), QUIET_NUMBER_MS);
    }
    if (!active) clearTimeout(this.quietTimer);
    this.active = active;
    if (active) {
      this.dpr = window.devicePixelRatio || 1;
      if (this.el.clientWidth > 0) {
        const anchor = this.savedAnchor;
        this.savedAnchor = null;
        this.relayout(false, anchor ?? this.topAnchor());
        // What is on screen is asked for now rather than a frame later: the
        // first page of a document that opens is on its way sooner.
        cancelAnimationFrame(this.frame);
        this.frame = 0;
        this.update();
      } else {
        this.schedule();
      }
    } else {
      this.scheduler.update([]);
    }
  }

  /** Takes a new document state; after an edit every image, text and link of the old content is dropped. */
  setState(state: DocState): void {
    const changed = state.revision !== this.state.revision || state.pageCount !== this.state.pageCount;
    const sameSizes = sameLayout(this.sizes, state.pageSizes);
    this.state = state;
    if (!changed) return;
    this.snapshots.clear();
    this.pageData.reset();
    this.scheduler.reset();
    this.sizes = state.pageSizes;
    if (this.selection) this.setSelection(null);
    if (sameSizes) {
      // Pages laid out as before keep their elements, and their last images
      // until the new ones replace them: the page does not flash white after
      // each edit, the view does not move, and what a tool put on a page (a
      // field being typed in) stays with the keyboard.
      for (const v of this.views.values()) {
        v.el.classList.remove('drawn');
        v.baseIsFull = false;
        v.links.replaceChildren();
        v.linksFor = -1;
      }
      this.schedule();
      return;
    }
    for (const v of this.views.values()) dropPageView(v);
    this.views.clear();
    this.relayout(true);
  }

  private readonly redrawAfterPrint = () => {
    if (!this.active) return;
    const anchor = this.topAnchor();
    this.releasePages();
    if (this.el.clientWidth > 0) this.relayout(false, anchor);
  };

  private releasePages(): void {
    this.stopRendering();
    this.pagesHeld = true;
    this.dropPages();
  }

  /** Withdraws every render asked for and plans no more until the view is laid out again. */
  private stopRendering(): void {
    cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.scheduler.update([]);
  }

  /** Frees the pages' elements and canvases (held since the view was hidden) and forgets what was drawn. */
  private dropPages(): void {
    if (!this.pagesHeld) return;
    this.pagesHeld = false;
    for (const v of this.views.values()) dropPageView(v);
    this.views.clear();
    this.scheduler.forget(() => true);
  }

  destroy(): void {
    window.removeEventListener('afterprint', this.redrawAfterPrint);
    this.loadSoon.cancel();
    this.resizeObserver.disconnect();
    clearTimeout(this.quietTimer);
    this.snapshots.clear();
    this.scheduler.reset();
    for (const v of this.views.values()) dropPageView(v);
    this.views.clear();
    cancelAnimationFrame(this.frame);
  }

  // ---- Layout and zoom ----------------------------------------------------

  private topAnchor(): Anchor {
    return anchorAt(this.layout, this.el.scrollLeft + this.el.clientWidth / 2, this.el.scrollTop);
  }

  private relayout(keep: boolean, anchor?: Anchor, at?: { x: number; y: number }): void {
    const a = anchor ?? (keep ? this.topAnchor() : null);
    if (this.mode !== 'custom') {
      this.zoom = clampZoom(
        fitZoom(this.sizes, this.mode, this.el.clientWidth, this.el.clientHeight, this.mode === 'width' ? this.fitPage : this.current, {
          gap: LAYOUT_GAP,
          padding: LAYOUT_PADDING,
        }),
        this.dpr,
      );
    }
    this.laidOut = layoutFor(this.sizes, this.zoom, this.dpr, this.layoutOptions().containerWidth, this.laidOut);
    this.layout = this.laidOut.layout;
    this.content.style.width = `${this.layout.width}px`;
    this.content.style.height = `${this.layout.height}px`;
    for (const v of this.views.values()) this.placeView(v);
    if (a) {
      const pos = anchorPosition(this.layout, a);
      const ax = at ? at.x : this.el.clientWidth / 2;
      const ay = at ? at.y : 0;
      this.el.scrollLeft = pos.x - ax;
      this.el.scrollTop = pos.y - ay;
    }
    this.host.zoomChanged(this.zoom, this.mode);
    this.schedule();
  }

  private onResize(): void {
    const dpr = window.devicePixelRatio || 1;
    if (dpr !== this.dpr) this.dpr = dpr;
    if (!this.active || this.el.clientWidth === 0) return;
    // The first size after being shown again goes back to the place noted when hidden.
    const anchor = this.savedAnchor ?? undefined;
    this.savedAnchor = null;
    this.relayout(true, anchor);
  }

  setZoom(zoom: number, at?: { clientX: number; clientY: number }): void {
    const z = clampZoom(zoom, this.dpr);
    this.mode = 'custom';
    if (Math.abs(z - this.zoom) < 1e-6) {
      this.host.zoomChanged(this.zoom, this.mode);
      return;
    }
    this.zoom = z;
    if (at) {
      const r = this.el.getBoundingClientRect();
      const local = { x: at.clientX - r.left, y: at.clientY - r.top };
      const anchor = anchorAt(this.layout, this.el.scrollLeft + local.x, this.el.scrollTop + local.y);
      this.relayout(false, anchor, local);
    } else {
      const local = { x: this.el.clientWidth / 2, y: this.el.clientHeight / 2 };
      const anchor = anchorAt(this.layout, this.el.scrollLeft + local.x, this.el.scrollTop + local.y);
      this.relayout(false, anchor, local);
    }
  }

  setFit(mode: FitMode): void {
    this.mode = mode;
    const keepPage = this.current;
    if (mode === 'width') this.fitPage = readingPage(this.layout, this.el.scrollTop, this.el.clientHeight);
    this.relayout(false, this.topAnchor());
    if (mode === 'page') this.goToPage(keepPage);
  }

  private onWheel(e: WheelEvent): void {
    if (!e.ctrlKey) return;
    e.preventDefault();
    const delta = e.deltaMode === 1 ? e.deltaY * 20 : e.deltaY;
    this.setZoom(wheelZoom(this.zoom, delta, this.dpr), e);
  }

  /** Goes to a page: its top, or a place on it (points) shown near the top of the view. */
  goToPage(page: number, at?: { x: number; y: number }): void {
    const p = Math.max(0, Math.min(page, this.pageCount - 1));
    this.el.scrollTop = scrollTopForPage(this.layout, p, at?.y ?? 0, 8);
    const box = this.layout.pages[p];
    if (at && box) {
      // Sideways only when the place is out of sight (a page wider than the view).
      const x = box.left + at.x * this.layout.cssPerPt;
      if (x < this.el.scrollLeft || x > this.el.scrollLeft + this.el.clientWidth - 24) this.el.scrollLeft = x - 8;
    }
    this.current = p;
    this.host.pageChanged(p);
    this.schedule();
  }

  // Places left by following a link or an outline entry, for Back and Forward.
  private readonly jumps = new Jumps<Anchor>();

  /** Goes to a page (or a place on it) as a jump the person may want to come back from (a link, an outline entry). */
  follow(page: number, at?: { x: number; y: number }): void {
    this.jumps.leave(this.topAnchor());
    this.goToPage(page, at);
  }

  get canGoBack(): boolean {
    return this.jumps.canGoBack;
  }

  get canGoForward(): boolean {
    return this.jumps.canGoForward;
  }

  /** Back to where the person was before the last jump (Alt+Left). */
  back(): void {
    const to = this.jumps.back(this.topAnchor());
    if (to) this.restore(to);
  }

  /** Forward again to where Back came from (Alt+Right). */
  forward(): void {
    const to = this.jumps.forward(this.topAnchor());
    if (to) this.restore(to);
  }

  private restore(anchor: Anchor): void {
    const pos = anchorPosition(this.layout, anchor);
    this.el.scrollLeft = pos.x - this.el.clientWidth / 2;
    this.el.scrollTop = pos.y;
    const page = Math.max(0, Math.min(anchor.page, this.pageCount - 1));
    if (page !== this.current) {
      this.current = page;
      this.host.pageChanged(page);
    }
    this.schedule();
  }

  /** CSS pixels per page point at the current zoom. */
  get cssPerPt(): number {
    return this.layout.cssPerPt;
  }

  /** The element of a page while it has one (pages near the viewport). */
  pageElement(page: number): HTMLElement | null {
    return this.views.get(page)?.el ?? null;
  }

  /** The end of the document: the bottom of the last page, not its top. */
  goToEnd(): void {
    if (!this.pageCount) return;
    this.el.scrollTop = this.el.scrollHeight - this.el.clientHeight;
    this.current = this.pageCount - 1;
    this.host.pageChanged(this.current);
    this.schedule();
  }

  /** Scrolls the least needed to show a rectangle (points) of a page. */
  reveal(page: number, rect: { x: number; y: number; w: number; h: number }): void {
    const box = this.layout.pages[page];
    if (!box) return;
    const k = this.layout.cssPerPt;
    const top = box.top + rect.y * k;
    const bottom = top + rect.h * k;
    const left = box.left + rect.x * k;
    const right = left + rect.w * k;
    const vh = this.el.clientHeight;
    const vw = this.el.clientWidth;
    if (top < this.el.scrollTop + 24 || bottom > this.el.scrollTop + vh - 24) {
      this.el.scrollTop = top - vh / 3;
      // The page is current at once, not at the next frame: a search that
      // steps on right away goes on from here, not from where the view was.
      if (page !== this.current) {
        this.current = page;
        this.host.pageChanged(page);
      }
    }
    if (left < this.el.scrollLeft || right > this.el.scrollLeft + vw) this.el.scrollLeft = left - vw / 3;
    this.schedule();
  }

  // ---- Frame update ------------------------------------------------------

  schedule(): void {
    if (this.frame || !this.active) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.update();
    });
  }

  private update(): void {
    if (!this.active) return;
    // The viewport is read before any page element is added or removed, and
    // the images are asked for before the new elements are laid out: that
    // layout (the number shown on a page not yet drawn is the page's one
    // large font) is then done while the engine renders, not before it starts.
    const top = this.el.scrollTop;
    const height = this.el.clientHeight;
    const bottom = top + height;
    const left = this.el.scrollLeft;
    const right = left + this.el.clientWidth;
    if (this.refitWidth(top, height)) return;
    const page = dominantPage(this.layout, top, bottom);
    if (page !== this.current) {
      this.current = page;
      this.host.pageChanged(page);
    }
    const range = visibleRange(this.layout, top, bottom);
    const keepFirst = range ? Math.max(0, range.first - KEEP_AROUND) : page;
    const keepLast = range ? Math.min(this.pageCount - 1, range.last + KEEP_AROUND) : page;
    for (const [i, v] of this.views) {
      if (i < keepFirst || i > keepLast) {
        dropPageView(v);
        this.views.delete(i);
        this.scheduler.forget((k) => k.startsWith(`${i}@`));
      }
    }
    // Moving more than a screen since the last frame, the view is likely to
    // fly past the pages around this position too: fetching ahead waits until
    // it rests (loadSoon plans again then).
    const flying = Math.abs(top - this.lastTop) > height;
    this.lastTop = top;
    this.prefetchHeld = flying;
    const viewport = { top, bottom, left, right };
    const plan = flying || this.waitingForFirst ? NO_PREFETCH_PLAN : DEFAULT_PLAN;
    let specs = planRenders(this.layout, this.sizes, viewport, plan);
    if (this.partFirst && this.waitingForFirst) specs = visiblePartFirst(this.layout, specs, viewport);
    pruneTiles(this.views.values(), specs, this.forgetKey);
    this.scheduler.update(specs);
    for (let i = keepFirst; i <= keepLast && this.pageCount; i++) {
      if (!this.views.has(i)) this.views.set(i, this.createView(i));
    }
    // Text and links wait until scrolling pauses, so that they do not compete
    // with the pictures of pages that only fly past.
    this.loadSoon();
    this.drawMarks();
  }

  /**
   * Fit width follows the page being read: reaching a page of another width
   * (a turned page among upright ones), the zoom fits it, about the reading
   * line, so that the page stays where it is read. True when it laid out anew.
   */
  private refitWidth(top: number, height: number): boolean {
    if (this.mode !== 'width') return false;
    const page = readingPage(this.layout, top, height);
    if (page === this.fitPage) return false;
    const before = this.sizes[this.fitPage]?.[0];
    this.fitPage = page;
    if (before !== undefined && Math.abs((this.sizes[page]?.[0] ?? before) - before) < 0.5) return false;
    const at = { x: this.el.clientWidth / 2, y: height * READING_LINE };
    // At the end of the document (End), it stays at the end.
    const atEnd = top >= this.el.scrollHeight - height - 1;
    this.relayout(false, anchorAt(this.layout, this.el.scrollLeft + at.x, top + at.y), at);
    if (atEnd) this.el.scrollTop = this.el.scrollHeight - this.el.clientHeight;
    return true;
  }

  private readonly loadSoon = debounce(() => {
    if (!this.active || this.waitingForFirst) return;
    if (this.prefetchHeld) this.schedule();
    const top = this.el.scrollTop;
    const range = visibleRange(this.layout, top, top + this.el.clientHeight);
    if (!range) return;
    for (let i = range.first; i <= range.last; i++) {
      void this.pageData.segments(i);
      this.loadLinks(i);
    }
  }, 150);

  /** Forgets that one render key was drawn, so that it is asked for again when wanted. */
  private readonly forgetKey = (key: string) => this.scheduler.forget((k) => k === key);

  private createView(index: number): PageView {
    const v = createPageView(index, this.quietNumbers);
    this.placeView(v);
    this.snapshots.place(index, v.canvases, this.state.revision);
    this.content.append(v.shadow, v.el);
    return v;
  }

  private placeView(v: PageView): void {
    placePageView(v, this.layout.pages[v.index], this.layout.scale, this.forgetKey);
  }

  /**
   * The first answer since the view was shown. What waited for it (pages
   * ahead, text, links, the thumbnails) is planned once the frame that shows
   * it has been painted: planned in that frame, its work (new elements, their
   * layout, the calls it makes) comes before that paint.
   */
  private firstArrived(): void {
    this.partFirst = false;
    if (!this.waitingForFirst) return;
    this.waitingForFirst = false;
    requestAnimationFrame(() =>
      setTimeout(() => {
        // Hidden and shown again meanwhile: the view waits for a new first image.
        if (this.waitingForFirst) return;
        this.showNumbers(false);
        this.schedule();
        this.host.firstArrived?.();
        pageImageArrived();
      }, 0),
    );
  }

  /**
   * Shows the numbers of the pages not yet drawn, from now on on every page;
   * unless `all`, a page in sight keeps waiting for its image until the
   * view's time limit.
   */
  private showNumbers(all: boolean): void {
    this.quietNumbers = false;
    if (all) {
      clearTimeout(this.quietTimer);
      this.quietTimer = 0;
    }
    const top = this.el.scrollTop;
    const inSight = all ? null : visibleRange(this.layout, top, top + this.el.clientHeight);
    for (const v of this.views.values()) {
      const waiting = inSight && v.index >= inSight.first && v.index <= inSight.last && !v.el.classList.contains('drawn');
      if (!waiting) v.el.classList.remove('quiet');
    }
  }

  private onImage(spec: RenderSpec, data: ArrayBuffer): void {
    const first = this.waitingForFirst;
    if (first) performance.mark('qv-first-image');
    this.firstArrived();
    const v = this.views.get(spec.page);
    if (!v) {
      this.scheduler.forget((k) => k === spec.key);
      return;
    }
    try {
      const at = { scale: this.layout.scale, dpr: this.layout.dpr, box: this.layout.pages[spec.page] };
      if (!putImage(v, spec, data, at, this.forgetKey)) return;
      this.snapshots.drawn(spec.page);
      if (first) performance.mark('qv-first-put');
    } catch (err) {
      this.host.renderFailed(err);
    } finally {
      // Its pixels are on a canvas now (or not wanted): the next image of its size can use its memory.
      recycle(data);
    }
  }

  // ---- Text, links and marks ----------------------------------------------

  /** The text segments of a page, fetched once per document revision. */
  segments(page: number): Promise<TextSegment[]> {
    return this.pageData.segments(page);
  }

  private loadLinks(page: number): void {
    if (this.pageData.loadLinks(page)) return;
    const v = this.views.get(page);
    if (v && v.linksFor !== this.pageData.generation && this.pageData.linksOf(page)) this.drawLinks(v);
  }

  private drawLinks(v: PageView): void {
    v.linksFor = this.pageData.generation;
    const k = this.layout.cssPerPt;
    const links = this.pageData.linksOf(v.index) ?? [];
    v.links.replaceChildren(...links.map((l) => linkElement(l, k, (p) => this.follow(p), (uri) => this.host.openLink(uri))));
  }

  setSearch(search: SearchState | null): void {
    this.search = search;
    this.drawMarks();
  }

  /** Redraws search hits, the selection and the tools' marks on the pages that have elements. */
  drawMarks(): void {
    const k = this.layout.cssPerPt;
    const cur = this.search?.current ?? null;
    for (const v of this.views.values()) {
      const segs = this.selection && !isCollapsed(this.selection) ? this.pageData.textOf(v.index) : undefined;
      const sel = this.selection && segs ? selectionRects(this.selection, v.index, segs) : [];
      const hits = this.search?.hits.get(v.index) ?? [];
      const extra = this.host.extraMarks?.(v.index) ?? [];
      v.marks.replaceChildren(markElements(k, hits, cur !== null && cur.page === v.index ? cur.index : null, sel, extra));
    }
  }

  // ---- Selection ----------------------------------------------------------

  private contentPoint(e: MouseEvent): { x: number; y: number } {
    const r = this.content.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  }

  /** The page and the point in page points (top-left origin) under the mouse, if it is over a page. */
  pointAt(e: MouseEvent): { page: number; x: number; y: number } | null {
    const p = this.contentPoint(e);
    const a = hitPage(this.layout, p.x, p.y);
    return a ? { page: a.page, x: a.xPt, y: a.yPt } : null;
  }

  private async posAt(x: number, y: number): Promise<TextPos | null> {
    const a = hitPage(this.layout, x, y) ?? anchorAt(this.layout, x, y);
    const segs = await this.segments(a.page);
    const hit = hitTest(segs, a.xPt, a.yPt);
    return hit ? { page: a.page, seg: hit.seg, offset: hit.offset } : null;
  }

  private setSelection(range: TextRange | null): void {
    this.selection = range;
    this.drawMarks();
    this.host.selectionChanged(!!range && !isCollapsed(range));
  }

  private onHover(e: MouseEvent): void {
    if (this.dragging) return;
    const p = this.contentPoint(e);
    const a = hitPage(this.layout, p.x, p.y);
    const segs = a ? this.pageData.textOf(a.page) : undefined;
    this.el.classList.toggle('over-text', !!a && !!segs && overText(segs, a.xPt, a.yPt));
  }

  private async onMouseDown(e: MouseEvent): Promise<void> {
    if (e.button !== 0 || (e.target as HTMLElement).closest('.link')) return;
    const r = this.el.getBoundingClientRect();
    // Presses on the scroll bars belong to them.
    if (e.clientX - r.left >= this.el.clientWidth || e.clientY - r.top >= this.el.clientHeight) return;
    const p = this.contentPoint(e);
    const at = hitPage(this.layout, p.x, p.y);
    if (at && this.host.pagePress?.({ page: at.page, x: at.xPt, y: at.yPt }, e)) return;
    e.preventDefault();
    this.el.focus({ preventScroll: true });
    const detail = e.detail;
    const shift = e.shiftKey;
    const pos = await this.posAt(p.x, p.y);
    if (!pos) {
      this.setSelection(null);
      return;
    }
    if (detail === 2 || detail >= 3) {
      const segs = this.pageData.textOf(pos.page) ?? [];
      const seg = segs[pos.seg];
      if (seg) {
        const [from, to] = detail === 2 ? wordAt(seg, pos.offset) : [0, Array.from(seg.text).length];
        this.setSelection({ anchor: { ...pos, offset: from }, focus: { ...pos, offset: to } });
      }
      return;
    }
    const anchor = shift && this.selection ? this.selection.anchor : pos;
    this.dragging = { anchor };
    this.setSelection({ anchor, focus: pos });
    let pending = false;
    const move = async (ev: MouseEvent) => {
      const r = this.el.getBoundingClientRect();
      if (ev.clientY > r.bottom - 16) this.el.scrollTop += Math.min(40, ev.clientY - (r.bottom - 16) + 8);
      else if (ev.clientY < r.top + 16) this.el.scrollTop -= Math.min(40, r.top + 16 - ev.clientY + 8);
      if (pending || !this.dragging) return;
      pending = true;
      const q = this.contentPoint(ev);
      const focus = await this.posAt(q.x, q.y);
      pending = false;
      if (focus && this.dragging) this.setSelection({ anchor: this.dragging.anchor, focus });
    };
    followMouse(move, () => (this.dragging = null));
  }

  clearSelection(): void {
    if (this.selection) this.setSelection(null);
  }

  async selectAllOnPage(): Promise<void> {
    const segs = await this.segments(this.current);
    this.setSelection(pageRange(this.current, segs));
  }

  /** The selection's rectangles page by page, in page points (top-left origin). */
  async selectionAreas(): Promise<Map<number, Area[]>> {
    const out = new Map<number, Area[]>();
    const r = this.selection;
    if (!r || isCollapsed(r)) return out;
    const a = Math.min(r.anchor.page, r.focus.page);
    const b = Math.max(r.anchor.page, r.focus.page);
    for (let p = a; p <= b; p++) {
      const rects = selectionRects(r, p, await this.segments(p));
      if (rects.length) out.set(p, rects);
    }
    return out;
  }

  /** The selected text, fetching the text of pages between the ends that were never shown. */
  async selectedText(): Promise<string> {
    const r = this.selection;
    if (!r || isCollapsed(r)) return '';
    const a = Math.min(r.anchor.page, r.focus.page);
    const b = Math.max(r.anchor.page, r.focus.page);
    const pages = new Map<number, TextSegment[]>();
    for (let p = a; p <= b; p++) pages.set(p, await this.segments(p));
    return selectedText(r, (p) => pages.get(p));
  }
}
