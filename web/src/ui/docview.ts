// One open document: its state as the engine last answered it, its page view,
// side panel, search bar and bookmarks.

import { api, type DocState } from '../api';
import { formatRanges, type PageSelection } from '../logic/pages';
import { h } from './dom';
import { afterNextPage } from './next-page';
import { SearchBar } from './searchbar';
import { SidePanel } from './sidepanel';
import { Thumbnails } from './thumbs';
import { Viewer, type FirstRender, type PageMark, type ZoomMode } from './viewer';

export interface DocHost {
  changed(view: DocView): void;
  pageChanged(view: DocView): void;
  zoomChanged(view: DocView): void;
  openLink(url: string): void;
  renderFailed(view: DocView, err: unknown): void;
  reorder(view: DocView, order: number[], moved: number[], drop: number): void;
  pageActions(view: DocView): { icon: string; title: string; run: () => void }[];
  pageMenu(view: DocView, at: HTMLElement | { x: number; y: number }): void;
  pagePress?(view: DocView, at: { page: number; x: number; y: number }, e: MouseEvent): boolean;
  /** Rectangles the editing tools draw over a page. */
  pageMarks(view: DocView, page: number): PageMark[];
  deletePages(view: DocView): void;
}

/**
 * The page view's size a document shown now in `workspace` would have (its
 * side panel shown, at the width every panel shares): a bare view of the
 * same classes, with a page list taller than itself (so that its scroll bar
 * takes its room), measured and taken out again. Null when the workspace has
 * no size (the window not laid out yet).
 */
export function measureNewViewport(workspace: HTMLElement): { width: number; height: number } | null {
  const viewer = h('div', { class: 'viewer' }, h('div', { style: 'height: 200vh' }));
  const probe = h('section', { class: 'docview' }, h('div', { class: 'sidepanel' }), h('div', { class: 'viewer-wrap' }, viewer));
  workspace.append(probe);
  const size = { width: viewer.clientWidth, height: viewer.clientHeight };
  probe.remove();
  return size.width > 0 && size.height > 0 ? size : null;
}

export class DocView {
  state: DocState;
  readonly el: HTMLElement;
  readonly viewer: Viewer;
  readonly thumbs: Thumbnails;
  readonly side: SidePanel;
  readonly search: SearchBar;
  bookmarks: number[] = [];
  hasSelection = false;
  private sideVisible = true;
  /**
   * Work that reads the whole document (form fields, annotations), held until
   * the first page has been painted: on the engine's one thread a listing of
   * a long document came before that page's image and held it back.
   */
  private firstShown = false;
  private afterFirst: (() => void)[] = [];

  constructor(
    state: DocState,
    private readonly host: DocHost,
    first: FirstRender | null = null,
  ) {
    this.state = state;
    this.viewer = new Viewer(
      state,
      {
      pageChanged: () => {
        this.thumbs.setCurrent(this.viewer.current);
        this.side.setCurrentPage(this.viewer.current);
        host.pageChanged(this);
      },
      zoomChanged: () => host.zoomChanged(this),
      selectionChanged: (has) => {
        this.hasSelection = has;
      },
      openLink: (url) => host.openLink(url),
      renderFailed: (err) => host.renderFailed(this, err),
      firstArrived: () => {
        this.thumbs.hold(false);
        this.firstPageShown();
      },
      extraMarks: (page) => host.pageMarks(this, page),
      pagePress: (at, e) => host.pagePress?.(this, at, e) ?? false,
      },
      first,
    );
    this.thumbs = new Thumbnails(state, {
      goToPage: (p) => this.viewer.goToPage(p),
      selectionChanged: (sel) => this.showSelection(sel),
      reorder: (order, moved, drop) => host.reorder(this, order, moved, drop),
      contextMenu: (e) => host.pageMenu(this, { x: e.clientX, y: e.clientY }),
      deleteSelected: () => host.deletePages(this),
    });
    this.side = new SidePanel(
      {
        docId: () => this.state.id,
        revision: () => this.state.revision,
        // Outline entries and bookmarks are jumps that Back (Alt+Left) returns from.
        goToPage: (p, at) => this.viewer.follow(p, at ?? undefined),
        bookmarks: () => this.bookmarks,
        toggleBookmark: (p) => void this.toggleBookmark(p),
        pageActions: () => host.pageActions(this),
        morePageActions: (anchor) => host.pageMenu(this, anchor),
      },
      this.thumbs,
    );
    this.search = new SearchBar(() => this.state.id, this.viewer);
    this.el = h(
      'section',
      { class: 'docview', 'data-testid': 'docview', hidden: true },
      this.side.el,
      h('div', { class: 'viewer-wrap' }, this.viewer.el, this.search.el),
    );
    this.showSelection(this.thumbs.selection);
  }

  get id(): number {
    return this.state.id;
  }

  /** Runs `fn` once the document's first page image has been painted (at once if it has). */
  whenFirstPageShown(fn: () => void): void {
    if (this.firstShown) fn();
    else this.afterFirst.push(fn);
  }

  private firstPageShown(): void {
    if (this.firstShown) return;
    this.firstShown = true;
    for (const fn of this.afterFirst.splice(0)) fn();
  }

  setActive(active: boolean): void {
    // Leaving, the page view notes where it is before it is hidden: a hidden
    // view has no size and no scroll position to read.
    if (!active) this.viewer.setActive(false);
    // A tab left for another keeps no page images, here (the page view and
    // the thumbnails drop their canvases) nor in the engine's cache of
    // rendered pages: shown again, it draws what it shows afresh. The engine
    // lets go once the view shown next has its first image: asked for at
    // once, that job (dropping the document's models and handing the heap
    // back to the system) ran ahead of the new view's first render on the
    // engine's one thread, and the render then faulted its memory in anew.
    if (!active && !this.el.hidden) afterNextPage(() => this.releaseRenders());
    // Shown, the page view's first image goes first; the thumbnails follow it.
    this.thumbs.hold(active && this.el.hidden);
    this.el.hidden = !active;
    // The panel first: the page view measures the width it leaves.
    this.side.setVisible(active && this.sideVisible);
    if (active) this.viewer.setActive(true);
  }

  /** Lets the engine drop this document's rendered pages, unless it is shown again (or closed) meanwhile. */
  private releaseRenders(): void {
    if (this.el.hidden && this.el.isConnected) void api.renderRelease(this.state.id).catch(() => 0);
  }

  toggleSide(): void {
    this.sideVisible = !this.sideVisible;
    this.side.setVisible(this.sideVisible);
    this.el.classList.toggle('no-side', !this.sideVisible);
  }

  /** Shows the side panel (if hidden) at one of its tabs. */
  showPane(tab: string): void {
    if (!this.sideVisible) this.toggleSide();
    this.side.show(tab);
    this.host.changed(this);
  }

  get sideShown(): boolean {
    return this.sideVisible;
  }

  /** Takes the engine's answer after any command that returns the document's state. */
  apply(state: DocState): void {
    const edited = state.revision !== this.state.revision;
    this.state = state;
    this.viewer.setState(state);
    this.thumbs.setState(state);
    if (edited) {
      this.search.refresh();
      this.side.refresh();
    }
    this.host.changed(this);
  }

  /** Pages the page commands act on: the thumbnails selected, or else the page being read. */
  targetPages(): number[] {
    const sel = this.thumbs.selection.pages.filter((p) => p < this.state.pageCount);
    return sel.length ? sel : [this.viewer.current];
  }

  /** The pages selected in the thumbnails (possibly none). */
  selectedPages(): number[] {
    return this.thumbs.selection.pages.filter((p) => p < this.state.pageCount);
  }

  selectPages(pages: number[]): void {
    this.thumbs.setSelection({ pages, anchor: pages[0] ?? null });
  }

  private showSelection(sel: PageSelection): void {
    const n = sel.pages.length;
    this.side.setSelectionText(n === 0 ? '' : n === 1 ? `Page ${sel.pages[0] + 1}` : `${n} pages: ${formatRanges(sel.pages)}`);
  }

  async loadBookmarks(): Promise<void> {
    try {
      this.bookmarks = await api.bookmarksGet(this.state.path);
    } catch {
      this.bookmarks = [];
    }
    this.side.renderBookmarks();
  }

  async toggleBookmark(page = this.viewer.current): Promise<void> {
    this.bookmarks = await api.bookmarksToggle(this.state.path, page);
    this.side.renderBookmarks();
    this.host.pageChanged(this);
  }

  isBookmarked(page = this.viewer.current): boolean {
    return this.bookmarks.includes(page);
  }

  get zoomMode(): ZoomMode {
    return this.viewer.mode;
  }

  destroy(): void {
    this.search.close();
    this.viewer.destroy();
    this.thumbs.destroy();
    this.el.remove();
  }
}
