// The application window: title bar, tabs, toolbar, start screen and the open
// documents; opening, saving and closing; shortcuts; events from the shell.

import { api, type DocState, type UpdateStatus } from '../api';
import { listen, openDialog, openUrl, saveDialog, windowControls } from '../bridge';
import { describeError, errorCode } from '../logic/errors';
import { baseName, dirName, ensurePdfExtension, hasPdfExtension, historyLabel } from '../logic/format';
import { formatZoom, parseZoom, zoomIn, zoomOut } from '../logic/zoom';
import { button, debounce, h, svgIcon } from './dom';
import { DocView } from './docview';
import { collectItems, features, type ToolContext } from './features';
import { showAbout, showProperties, Updates } from './dialogs';
import { askPassword } from './forms';
import { I } from './icons';
import { closeMenu, showMenu, type MenuItem } from './menu';
import { ToolbarOverflow } from './overflow';
import * as org from './organise';
import { busy, modalOpen, showError, showModal, toast } from './overlay';
import { restoreSideWidth } from './sidepanel';
import { StartScreen } from './start';
import type { Topic } from './theme-icons';

const PDF_FILTER = [{ name: 'PDF documents', extensions: ['pdf', 'PDF'] }];
const PRODUCT = 'Quorvane PDF';

/** A toolbar button as a menu item: its title, with the shortcut in brackets shown as one. */
function menuItemOf(b: HTMLButtonElement): MenuItem {
  const title = b.getAttribute('aria-label') ?? b.title;
  const m = /^(.*) \((.+)\)$/.exec(title);
  return { label: m ? m[1] : title, shortcut: m ? m[2] : undefined, disabled: b.disabled, run: () => b.click() };
}

export class App implements org.Editor {
  private views: DocView[] = [];
  private active: DocView | null = null;
  private readonly root: HTMLElement;
  private readonly main: HTMLElement;
  private readonly tabList: HTMLElement;
  private readonly titleText: HTMLElement;
  private readonly toolbar: HTMLElement;
  private readonly start: StartScreen;
  private readonly updates: Updates;
  private readonly updateBadge: HTMLButtonElement;
  private readonly maxBtn: HTMLButtonElement;
  private closing = false;
  private tb!: {
    save: HTMLButtonElement;
    undo: HTMLButtonElement;
    redo: HTMLButtonElement;
    page: HTMLInputElement;
    pageCount: HTMLElement;
    prev: HTMLButtonElement;
    next: HTMLButtonElement;
    zoom: HTMLInputElement;
    fitWidth: HTMLButtonElement;
    fitPage: HTMLButtonElement;
    star: HTMLButtonElement;
    side: HTMLButtonElement;
  };
  private readonly rememberPage = debounce((view: DocView) => {
    if (this.views.includes(view)) void api.libraryLastPage(view.state.path, view.viewer.current).catch(() => null);
  }, 700);
  private renderErrorShown = new Set<string>();

  constructor(mount: HTMLElement) {
    this.start = new StartScreen({
      openDialog: () => void this.openDialog(),
      openPath: (p) => void this.openPath(p),
      merge: () => void org.mergeFiles(this, this.active ? [this.active.state.path] : []),
      actions: () =>
        features().flatMap((f) =>
          (f.start ?? []).map((a) => ({ label: a.label, hint: a.hint, topic: a.topic, run: () => a.run(this.toolContext()) })),
        ),
    });
    this.updates = new Updates((s) => this.showUpdateBadge(s));
    this.titleText = h('div', { class: 'title-text' }, PRODUCT);
    this.updateBadge = button('Update available', () => void this.updates.showDialog(), {
      icon: I.update,
      class: 'btn update-badge',
    });
    this.updateBadge.hidden = true;
    this.maxBtn = button('', () => void this.toggleMaximize(), { icon: I.maximize, title: 'Maximise', class: 'win-btn' });
    const menuBtn: HTMLButtonElement = button('', () => this.showAppMenu(menuBtn), { icon: I.menu, title: 'Menu', class: 'win-btn menu-btn' });
    const titlebar = h(
      'header',
      { class: 'titlebar' },
      h('img', { class: 'app-icon', src: '/icon.svg', alt: '' }),
      menuBtn,
      h('div', { class: 'title-drag' }, this.titleText),
      this.updateBadge,
      button('', () => void windowControls.minimize().catch(() => null), { icon: I.minimize, title: 'Minimise', class: 'win-btn' }),
      this.maxBtn,
      button('', () => void this.requestClose(), { icon: I.close, title: 'Close', class: 'win-btn close' }),
    );
    titlebar.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || (e.target as HTMLElement).closest('button')) return;
      if (e.detail >= 2) void this.toggleMaximize();
      else void windowControls.startDragging().catch(() => null);
    });
    this.tabList = h('div', { class: 'tabs', role: 'tablist' });
    const home = button('', () => this.activate(null), { icon: I.home, title: 'Start', class: 'icon-btn tab-home' });
    const plus = button('', () => void this.openDialog(), { icon: I.plus, title: 'Open a file (Ctrl+O)', class: 'icon-btn tab-new' });
    const tabbar = h('nav', { class: 'tabbar' }, home, this.tabList, plus);
    this.toolbar = this.buildToolbar();
    this.main = h('main', { class: 'workspace' }, this.start.el);
    this.root = h('div', { class: 'app' }, titlebar, tabbar, this.toolbar, this.main);
    mount.replaceChildren(this.root);
    this.activate(null);
  }

  async init(): Promise<void> {
    restoreSideWidth();
    document.addEventListener('keydown', (e) => this.onKey(e));
    // The web view's own menu (reload, inspect…) has no place in the application; text fields keep theirs.
    document.addEventListener('contextmenu', (e) => {
      const t = e.target as HTMLElement;
      if (t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement) return;
      e.preventDefault();
      const v = this.active;
      if (v && v.viewer.el.contains(t)) this.viewerMenu(v, e);
    });
    // Dropped files reach the page as a shell event with their paths; keep the
    // web view from navigating to a file dropped on it.
    document.addEventListener('dragover', (e) => {
      if (e.dataTransfer?.types.includes('Files')) e.preventDefault();
    });
    document.addEventListener('drop', (e) => {
      if (e.dataTransfer?.types.includes('Files')) e.preventDefault();
    });
    listen('window://drag-drop', (p) => void this.onDrop(p as { paths: string[]; position: { x: number; y: number } }));
    listen('pdf://opened-files', () => void this.takeOpenedFiles());
    listen('window://close-requested', () => void this.requestClose());
    window.addEventListener('resize', debounce(() => void this.syncMaximized(), 150));
    void this.syncMaximized();
    api.appInfo().then(
      (i) => this.start.setVersion(`Version ${i.version}`),
      () => null,
    );
    // The start screen asked for its list of recent files when it was built;
    // files named on the command line are opened without waiting for it
    // (the document covers it anyway).
    await this.takeOpenedFiles();
    setTimeout(() => void this.updates.checkQuietly(), 4000);
  }

  // ---- Title bar and window -------------------------------------------------

  private async toggleMaximize(): Promise<void> {
    try {
      await windowControls.toggleMaximize();
    } catch {
      return;
    }
    await this.syncMaximized();
  }

  private async syncMaximized(): Promise<void> {
    let max = false;
    try {
      max = await windowControls.isMaximized();
    } catch {
      return;
    }
    this.maxBtn.replaceChildren(svgIcon(max ? I.restore : I.maximize));
    this.maxBtn.title = max ? 'Restore' : 'Maximise';
    this.root.classList.toggle('maximized', max);
  }

  private showUpdateBadge(s: UpdateStatus | null): void {
    this.updateBadge.hidden = !s;
    if (s) this.updateBadge.title = `Quorvane PDF ${s.latest.trim()} is available`;
  }

  private showAppMenu(anchor: HTMLElement): void {
    const v = this.active;
    const items: MenuItem[] = [
      { label: 'Open…', shortcut: 'Ctrl+O', run: () => void this.openDialog() },
      { label: 'Merge files…', run: () => void org.mergeFiles(this, v ? [v.state.path] : []) },
      { separator: true, label: '' },
      { label: 'Save', shortcut: 'Ctrl+S', disabled: !v, run: () => v && void this.save(v) },
      { label: 'Save as…', shortcut: 'Ctrl+Shift+S', disabled: !v, run: () => v && void this.saveAs(v) },
      { label: 'Close', shortcut: 'Ctrl+W', disabled: !v, run: () => v && void this.closeView(v) },
      { label: 'Quit', shortcut: 'Ctrl+Q', run: () => void this.requestClose() },
      { separator: true, label: '' },
      { label: 'Extract pages…', disabled: !v, run: () => v && void org.extractPages(this, v) },
      { label: 'Split document…', disabled: !v, run: () => v && void org.splitDocument(this, v) },
      { label: 'Insert files…', disabled: !v, run: () => v && void org.insertFiles(this, v) },
      { label: 'Insert blank page…', disabled: !v, run: () => v && void org.insertBlank(this, v) },
      { separator: true, label: '' },
      { label: 'Document properties', shortcut: 'Alt+Enter', disabled: !v, run: () => v && void showProperties(v) },
      { label: 'Full screen', shortcut: 'F11', run: () => void this.toggleFullscreen() },
      { separator: true, label: '' },
      { label: 'Check for updates…', run: () => void this.updates.showDialog() },
      { label: 'About Quorvane PDF', run: () => void showAbout() },
    ];
    showMenu(items, anchor);
  }

  private async toggleFullscreen(): Promise<void> {
    try {
      const fs = await windowControls.isFullscreen();
      await windowControls.setFullscreen(!fs);
      this.root.classList.toggle('fullscreen', !fs);
    } catch (err) {
      await showError(err, 'Could not change to full screen');
    }
  }

  // ---- Toolbar ---------------------------------------------------------------

  private buildToolbar(): HTMLElement {
    const act = (fn: (v: DocView) => void) => () => this.active && fn(this.active);
    const page = h('input', { type: 'text', class: 'page-box', 'aria-label': 'Page number', inputmode: 'numeric' });
    page.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        const v = this.active;
        const n = Number(page.value);
        if (v && Number.isInteger(n) && n >= 1 && n <= v.state.pageCount) {
          v.viewer.goToPage(n - 1);
          v.viewer.el.focus({ preventScroll: true });
        } else if (v) {
          page.value = String(v.viewer.current + 1);
          page.select();
        }
      } else if (e.key === 'Escape') this.active?.viewer.el.focus();
    });
    page.addEventListener('focus', () => page.select());
    page.addEventListener('blur', () => this.active && (page.value = String(this.active.viewer.current + 1)));
    const zoom = h('input', { type: 'text', class: 'zoom-box', 'aria-label': 'Zoom' });
    zoom.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        const z = parseZoom(zoom.value);
        if (z && this.active) this.active.viewer.setZoom(z);
        else if (this.active) zoom.value = formatZoom(this.active.viewer.zoom);
        this.active?.viewer.el.focus({ preventScroll: true });
      }
    });
    zoom.addEventListener('focus', () => zoom.select());
    zoom.addEventListener('blur', () => this.active && (zoom.value = formatZoom(this.active.viewer.zoom)));
    const zoomMenu: HTMLButtonElement = button(
      '',
      () => {
        const v = this.active;
        if (!v) return;
        const presets = [0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4];
        showMenu(
          [
            { label: 'Fit width', shortcut: 'Ctrl+2', run: () => v.viewer.setFit('width') },
            { label: 'Fit page', shortcut: 'Ctrl+1', run: () => v.viewer.setFit('page') },
            { separator: true, label: '' },
            ...presets.map((z) => ({ label: formatZoom(z), shortcut: z === 1 ? 'Ctrl+0' : undefined, run: () => v.viewer.setZoom(z) })),
          ],
          zoomMenu,
        );
      },
      { icon: I.down, title: 'Zoom levels', class: 'icon-btn narrow' },
    );
    const toolsBtn: HTMLButtonElement = button('Tools', act((v) => this.showTools(v, toolsBtn)), {
      icon: I.menu,
      title: 'Editing tools',
      class: 'btn tools-btn',
    });
    this.tb = {
      side: button('', act((v) => v.toggleSide()), { icon: I.sidebar, title: 'Side panel (F9)' }),
      save: button('', act((v) => void this.save(v)), { icon: I.save, title: 'Save (Ctrl+S)' }),
      undo: button('', act((v) => void this.undo(v)), { icon: I.undo, title: 'Undo (Ctrl+Z)' }),
      redo: button('', act((v) => void this.redo(v)), { icon: I.redo, title: 'Redo (Ctrl+Y)' }),
      prev: button('', act((v) => v.viewer.goToPage(v.viewer.current - 1)), { icon: I.prev, title: 'Previous page' }),
      next: button('', act((v) => v.viewer.goToPage(v.viewer.current + 1)), { icon: I.next, title: 'Next page' }),
      page,
      pageCount: h('span', { class: 'page-count' }),
      zoom,
      fitWidth: button('', act((v) => v.viewer.setFit('width')), { icon: I.fitWidth, title: 'Fit width (Ctrl+2)', class: 'icon-btn toggle' }),
      fitPage: button('', act((v) => v.viewer.setFit('page')), { icon: I.fitPage, title: 'Fit page (Ctrl+1)', class: 'icon-btn toggle' }),
      star: button('', act((v) => void v.toggleBookmark().catch((e) => showError(e, 'Could not change the bookmark'))), {
        icon: I.star,
        title: 'Bookmark this page (Ctrl+D)',
        class: 'icon-btn toggle star',
      }),
    };
    const sep = () => h('div', { class: 'tb-sep' });
    const open = button('', () => void this.openDialog(), { icon: I.open, title: 'Open (Ctrl+O)' });
    const zoomOutBtn = button('', act((v) => v.viewer.setZoom(zoomOut(v.viewer.zoom))), { icon: I.zoomOut, title: 'Zoom out (Ctrl+-)' });
    const zoomInBtn = button('', act((v) => v.viewer.setZoom(zoomIn(v.viewer.zoom))), { icon: I.zoomIn, title: 'Zoom in (Ctrl++)' });
    const rotateLeft = button('', act((v) => void org.rotatePages(this, v, -90)), { icon: I.rotateLeft, title: 'Rotate left (Ctrl+L)' });
    const rotateRight = button('', act((v) => void org.rotatePages(this, v, 90)), { icon: I.rotateRight, title: 'Rotate right (Ctrl+R)' });
    const seps = [sep(), sep(), sep(), sep(), sep()];
    const bar = h(
      'div',
      { class: 'toolbar', role: 'toolbar' },
      this.tb.side,
      open,
      this.tb.save,
      seps[0],
      this.tb.undo,
      this.tb.redo,
      seps[1],
      this.tb.prev,
      h('div', { class: 'page-nav' }, page, this.tb.pageCount),
      this.tb.next,
      seps[2],
      zoomOutBtn,
      h('div', { class: 'zoom-group' }, zoom, zoomMenu),
      zoomInBtn,
      this.tb.fitWidth,
      this.tb.fitPage,
      seps[3],
      rotateLeft,
      rotateRight,
      seps[4],
      this.tb.star,
      h('div', { class: 'tb-fill' }),
    );
    // Given up first when the window is narrow; Tools, Find and Properties always stay.
    const entry = (el: HTMLButtonElement) => ({ el, item: () => menuItemOf(el) });
    const overflow = new ToolbarOverflow(bar, [
      entry(this.tb.star),
      { el: seps[4] },
      entry(rotateRight),
      entry(rotateLeft),
      { el: seps[3] },
      entry(this.tb.fitPage),
      entry(this.tb.fitWidth),
      entry(zoomInBtn),
      entry(zoomOutBtn),
      { el: seps[2] },
      entry(open),
      { el: seps[1] },
      entry(this.tb.redo),
      entry(this.tb.undo),
    ]);
    bar.append(
      overflow.button,
      toolsBtn,
      button('', act((v) => v.search.open()), { icon: I.search, title: 'Find (Ctrl+F)' }),
      button('', act((v) => void showProperties(v)), { icon: I.info, title: 'Document properties (Alt+Enter)' }),
    );
    this.fitToolbar = () => overflow.fit();
    return bar;
  }

  private fitToolbar = () => {};

  private toolContext(): ToolContext {
    return { editor: this, view: this.active };
  }

  private showTools(v: DocView, anchor: HTMLElement): void {
    const ctx = { editor: this as org.Editor, view: v };
    const items = collectItems(features().map((f) => ({ title: f.title, items: f.tools?.(ctx) ?? [] })));
    if (items.length) showMenu(items, anchor);
  }

  private refreshToolbar(): void {
    const v = this.active;
    const shown = this.toolbar.hidden && !!v;
    this.toolbar.hidden = !v;
    if (!v) return;
    if (shown) this.fitToolbar();
    const s = v.state;
    this.tb.save.disabled = !s.dirty;
    this.tb.undo.disabled = !s.canUndo;
    this.tb.redo.disabled = !s.canRedo;
    this.tb.undo.title = s.canUndo ? `Undo ${historyLabel(s.undoLabel)} (Ctrl+Z)` : 'Nothing to undo';
    this.tb.redo.title = s.canRedo ? `Redo ${historyLabel(s.redoLabel)} (Ctrl+Y)` : 'Nothing to redo';
    this.tb.undo.setAttribute('aria-label', this.tb.undo.title);
    this.tb.redo.setAttribute('aria-label', this.tb.redo.title);
    this.refreshPage();
    this.refreshZoom();
    this.tb.side.classList.toggle('on', v.sideShown);
  }

  private refreshPage(): void {
    const v = this.active;
    if (!v) return;
    const cur = v.viewer.current;
    if (document.activeElement !== this.tb.page) this.tb.page.value = String(cur + 1);
    this.tb.pageCount.textContent = `of ${v.state.pageCount}`;
    this.tb.prev.disabled = cur <= 0;
    this.tb.next.disabled = cur >= v.state.pageCount - 1;
    const marked = v.isBookmarked(cur);
    this.tb.star.classList.toggle('on', marked);
    this.tb.star.setAttribute('aria-pressed', String(marked));
    this.tb.star.title = marked ? 'Remove the bookmark of this page (Ctrl+D)' : 'Bookmark this page (Ctrl+D)';
  }

  private refreshZoom(): void {
    const v = this.active;
    if (!v) return;
    if (document.activeElement !== this.tb.zoom) this.tb.zoom.value = formatZoom(v.viewer.zoom);
    this.tb.fitWidth.classList.toggle('on', v.viewer.mode === 'width');
    this.tb.fitPage.classList.toggle('on', v.viewer.mode === 'page');
  }

  // ---- Tabs -------------------------------------------------------------------

  private renderTabs(): void {
    this.tabList.replaceChildren(
      ...this.views.map((v) => {
        const close = button('', (e) => {
          e.stopPropagation();
          void this.closeView(v);
        }, { icon: I.close, title: 'Close (Ctrl+W)', class: 'icon-btn small tab-close' });
        const tab = h(
          'div',
          {
            class: `tab ${v === this.active ? 'active' : ''} ${v.state.dirty ? 'dirty' : ''}`,
            role: 'tab',
            'aria-selected': String(v === this.active),
            title: v.state.path,
            tabindex: '0',
          },
          h('span', { class: 'tab-name' }, v.state.name),
          h('span', { class: 'dirty-mark', title: 'Changed since it was saved', 'aria-label': 'changed' }, '•'),
          close,
        );
        tab.addEventListener('mousedown', (e) => {
          if (e.button === 1) {
            e.preventDefault();
            void this.closeView(v);
          } else if (e.button === 0) this.activate(v);
        });
        tab.addEventListener('keydown', (e) => {
          if (e.key === 'Enter' || e.key === ' ') this.activate(v);
        });
        return tab;
      }),
    );
  }

  private refreshTitle(): void {
    const v = this.active;
    const text = v ? `${v.state.dirty ? '• ' : ''}${v.state.name} — ${PRODUCT}` : PRODUCT;
    this.titleText.textContent = text;
    document.title = text;
    void windowControls.setTitle(text).catch(() => null);
  }

  private activate(view: DocView | null): void {
    closeMenu();
    if (this.active && this.active !== view) this.active.setActive(false);
    this.active = view;
    this.start.el.hidden = !!view;
    if (view) {
      view.setActive(true);
      view.viewer.el.focus({ preventScroll: true });
    } else void this.start.refresh();
    this.renderTabs();
    this.refreshToolbar();
    this.refreshTitle();
  }

  // ---- Opening ----------------------------------------------------------------

  private async openDialog(): Promise<void> {
    let paths: string[];
    try {
      paths = await openDialog({
        title: 'Open PDF documents',
        multiple: true,
        filters: PDF_FILTER,
        defaultPath: this.active ? dirName(this.active.state.path) || undefined : undefined,
      });
    } catch (err) {
      await showError(err, 'Could not show the file chooser');
      return;
    }
    for (const p of paths) await this.openPath(p);
  }

  async openPath(path: string): Promise<void> {
    const open = this.views.find((v) => v.state.path === path);
    if (open) {
      this.activate(open);
      return;
    }
    let password: string | undefined;
    for (;;) {
      try {
        const state = await busy(`Opening “${baseName(path)}”…`, api.open(path, password), 'document');
        await this.adopt(state);
        return;
      } catch (err) {
        const code = errorCode(err);
        if (code === 'PASSWORD_REQUIRED' || code === 'PASSWORD_INCORRECT') {
          const pw = await askPassword(baseName(path), code === 'PASSWORD_INCORRECT');
          if (pw === null) return;
          password = pw;
          continue;
        }
        await showError(err, `Could not open “${baseName(path)}”`);
        if (code === 'FILE_NOT_FOUND') void this.start.refresh();
        return;
      }
    }
  }

  async adopt(state: DocState): Promise<void> {
    const view = new DocView(state, this.docHost());
    this.views.push(view);
    this.main.append(view.el);
    // The document shows at once: the library's write is not on the way to the first page.
    this.activate(view);
    for (const f of features()) f.opened?.({ editor: this, view });
    void view.loadBookmarks().then(() => this.active === view && this.refreshPage());
    let last = 0;
    try {
      last = await api.libraryTouch(state.path, state.name, state.pageCount);
    } catch {
      return; // The library is a convenience; the document is open all the same.
    }
    // Back where the reader left off, unless they have moved on in the meantime.
    const untouched = view.viewer.current === 0 && view.viewer.el.scrollTop < 1;
    if (last > 0 && last < view.state.pageCount && untouched && this.views.includes(view))
      requestAnimationFrame(() => view.viewer.goToPage(last));
  }

  private async takeOpenedFiles(): Promise<void> {
    let paths: string[] = [];
    try {
      paths = await api.openedFilesTake();
    } catch {
      return;
    }
    for (const p of paths) await this.openPath(p);
  }

  private async onDrop(p: { paths: string[]; position: { x: number; y: number } }): Promise<void> {
    if (modalOpen() || !p?.paths?.length) return;
    const v = this.active;
    const at = v?.thumbs.dropPosition(p.position.x, p.position.y) ?? null;
    if (v && at !== null) {
      await org.insertFiles(this, v, p.paths, at);
      return;
    }
    const pdfs = p.paths.filter(hasPdfExtension);
    if (pdfs.length < p.paths.length) toast('Only PDF documents can be opened; drop images on the page thumbnails to insert them.');
    for (const path of pdfs) await this.openPath(path);
  }

  // ---- Editing, saving, closing -------------------------------------------------

  async edit(view: DocView, what: string, run: () => Promise<DocState>, topic: Topic = 'tasks'): Promise<DocState | null> {
    try {
      const state = await busy('Working…', run(), topic);
      view.apply(state);
      return state;
    } catch (err) {
      // A failed edit may have restored the document and moved its revision on.
      try {
        view.apply(await api.state(view.id));
      } catch {
        // the document is gone; the error below says so
      }
      await showError(err, what);
      return null;
    }
  }

  private async undo(v: DocView): Promise<void> {
    if (v.state.canUndo) await this.edit(v, 'Could not undo', () => api.undo(v.id));
  }

  private async redo(v: DocView): Promise<void> {
    if (v.state.canRedo) await this.edit(v, 'Could not redo', () => api.redo(v.id));
  }

  private async save(v: DocView): Promise<boolean> {
    try {
      const state = await busy(`Saving “${v.state.name}”…`, api.save(v.id), 'document');
      v.apply(state);
      return true;
    } catch (err) {
      await showError(err, `Could not save “${v.state.name}”`);
      return false;
    }
  }

  private async saveAs(v: DocView): Promise<boolean> {
    const target = await saveDialog({ title: 'Save as', defaultPath: v.state.path, filters: PDF_FILTER });
    if (!target) return false;
    const path = ensurePdfExtension(target);
    const before = v.state.path;
    try {
      const state = await busy(`Saving “${baseName(path)}”…`, api.saveAs(v.id, path), 'document');
      void api.libraryLastPage(before, v.viewer.current).catch(() => null);
      v.apply(state);
      void api.libraryTouch(state.path, state.name, state.pageCount).catch(() => 0);
      void v.loadBookmarks();
      return true;
    } catch (err) {
      await showError(err, `Could not save “${baseName(path)}”`);
      return false;
    }
  }

  /** Asks about unsaved changes; false when the person cancels. */
  private async confirmDiscard(v: DocView): Promise<boolean> {
    if (!v.state.dirty) return true;
    this.activate(v);
    const choice = await showModal({
      title: 'Save changes?',
      body: `“${v.state.name}” has changes that are not saved. Save them before closing?`,
      buttons: [
        { label: 'Cancel', value: 'cancel' },
        { label: "Don't save", value: 'discard', kind: 'danger' },
        { label: 'Save', value: 'save', kind: 'primary' },
      ],
    });
    if (choice === 'discard') return true;
    if (choice === 'save') return this.save(v);
    return false;
  }

  async closeView(v: DocView, ask = true): Promise<boolean> {
    if (ask && !(await this.confirmDiscard(v))) return false;
    this.rememberPage.cancel();
    void api.libraryLastPage(v.state.path, v.viewer.current).catch(() => null);
    const i = this.views.indexOf(v);
    this.views.splice(i, 1);
    v.destroy();
    void api.close(v.id).catch(() => false);
    if (this.active === v) this.activate(this.views[Math.min(i, this.views.length - 1)] ?? null);
    else this.renderTabs();
    return true;
  }

  /** Closing the window: every changed document is asked about first. */
  private async requestClose(): Promise<void> {
    if (this.closing) return;
    this.closing = true;
    try {
      for (const v of [...this.views]) {
        if (!(await this.confirmDiscard(v))) return;
      }
      for (const v of this.views) void api.libraryLastPage(v.state.path, v.viewer.current).catch(() => null);
      await windowControls.destroy();
    } catch (err) {
      await showError(err, 'Could not close the window');
    } finally {
      this.closing = false;
    }
  }

  // ---- Document view host ------------------------------------------------------------

  private docHost() {
    return {
      changed: (v: DocView) => {
        this.renderTabs();
        if (v === this.active) {
          this.refreshToolbar();
          this.refreshTitle();
        }
      },
      pageChanged: (v: DocView) => {
        if (v === this.active) this.refreshPage();
        this.rememberPage(v);
      },
      zoomChanged: (v: DocView) => v === this.active && this.refreshZoom(),
      openLink: (url: string) => void this.openLink(url),
      renderFailed: (v: DocView, err: unknown) => {
        const key = `${v.id}:${v.state.revision}`;
        if (errorCode(err) === 'CANCELLED' || this.renderErrorShown.has(key)) return;
        this.renderErrorShown.add(key);
        const info = describeError(err);
        toast(`Some of “${v.state.name}” could not be drawn: ${info.text}`, { timeout: 8000 });
      },
      reorder: (v: DocView, order: number[], moved: number[]) => void org.reorderPages(this, v, order, moved),
      pageActions: (v: DocView) => [
        { icon: I.rotateLeft, title: 'Rotate left', run: () => void org.rotatePages(this, v, -90) },
        { icon: I.rotateRight, title: 'Rotate right', run: () => void org.rotatePages(this, v, 90) },
        { icon: I.copy, title: 'Duplicate', run: () => void org.duplicatePages(this, v) },
        { icon: I.trash, title: 'Delete (Delete)', run: () => void org.deletePages(this, v) },
      ],
      pageMenu: (v: DocView, at: HTMLElement | { x: number; y: number }) => this.pageMenu(v, at),
      pagePress: (v: DocView, at: { page: number; x: number; y: number }, e: MouseEvent) =>
        features().some((f) => {
          try {
            return f.pagePress?.({ editor: this, view: v }, at, e) ?? false;
          } catch {
            return false; // a tool's failure leaves the press to the page
          }
        }),
      deletePages: (v: DocView) => void org.deletePages(this, v),
    };
  }

  private pageMenu(v: DocView, at: HTMLElement | { x: number; y: number }): void {
    showMenu(
      [
        { label: 'Rotate left', shortcut: 'Ctrl+L', run: () => void org.rotatePages(this, v, -90) },
        { label: 'Rotate right', shortcut: 'Ctrl+R', run: () => void org.rotatePages(this, v, 90) },
        { label: 'Rotate 180°', run: () => void org.rotatePages(this, v, 180) },
        { separator: true, label: '' },
        { label: 'Duplicate', run: () => void org.duplicatePages(this, v) },
        { label: 'Delete', shortcut: 'Delete', run: () => void org.deletePages(this, v) },
        { separator: true, label: '' },
        { label: 'Insert blank page…', run: () => void org.insertBlank(this, v) },
        { label: 'Insert files…', run: () => void org.insertFiles(this, v) },
        { separator: true, label: '' },
        { label: 'Crop…', run: () => void org.cropPages(this, v) },
        { label: 'Resize…', run: () => void org.resizePages(this, v) },
        { separator: true, label: '' },
        { label: 'Extract pages…', run: () => void org.extractPages(this, v) },
        { label: 'Split document…', run: () => void org.splitDocument(this, v) },
        { label: 'Select all pages', shortcut: 'Ctrl+A', run: () => v.selectPages(Array.from({ length: v.state.pageCount }, (_, i) => i)) },
      ],
      at,
    );
  }

  private viewerMenu(v: DocView, e: MouseEvent): void {
    const page = v.viewer.current;
    const at = v.viewer.pointAt(e);
    const ctx = { editor: this as org.Editor, view: v };
    const extra = at ? collectItems(features().map((f) => ({ items: f.pageMenu?.(ctx, at) ?? [] }))) : [];
    showMenu(
      [
        { label: 'Copy', shortcut: 'Ctrl+C', disabled: !v.hasSelection, run: () => void this.copySelection(v) },
        { label: 'Select all text on this page', shortcut: 'Ctrl+A', run: () => void v.viewer.selectAllOnPage() },
        { separator: true, label: '' },
        ...extra,
        ...(extra.length ? [{ separator: true, label: '' }] : []),
        {
          label: v.isBookmarked(page) ? 'Remove bookmark' : 'Bookmark this page',
          shortcut: 'Ctrl+D',
          run: () => void v.toggleBookmark(page).catch((err) => showError(err, 'Could not change the bookmark')),
        },
        { label: 'Find…', shortcut: 'Ctrl+F', run: () => v.search.open() },
        { label: 'Back', shortcut: 'Alt+Left', disabled: !v.viewer.canGoBack, run: () => v.viewer.back() },
        { label: 'Forward', shortcut: 'Alt+Right', disabled: !v.viewer.canGoForward, run: () => v.viewer.forward() },
        { separator: true, label: '' },
        { label: 'Rotate left', shortcut: 'Ctrl+L', run: () => void org.rotatePages(this, v, -90) },
        { label: 'Rotate right', shortcut: 'Ctrl+R', run: () => void org.rotatePages(this, v, 90) },
        { separator: true, label: '' },
        { label: 'Document properties', shortcut: 'Alt+Enter', run: () => void showProperties(v) },
      ],
      { x: e.clientX, y: e.clientY },
    );
  }

  private async openLink(url: string): Promise<void> {
    try {
      await openUrl(url);
    } catch (err) {
      await showError(err, `Could not open ${url}`);
    }
  }

  private async copySelection(v: DocView): Promise<void> {
    const text = await v.viewer.selectedText();
    if (!text) return;
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // fall back to the editing command below
    }
    const area = h('textarea', { style: 'position:fixed;left:-9999px;top:0' });
    area.value = text;
    document.body.append(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  }

  // ---- Keyboard ----------------------------------------------------------------------

  private onKey(e: KeyboardEvent): void {
    if (modalOpen() || e.defaultPrevented) return;
    const t = e.target as HTMLElement;
    const typing = t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement;
    const ctrl = e.ctrlKey || e.metaKey;
    // WebKitGTK names Shift+Tab "Unidentified" (the key is ISO_Left_Tab): the key's code still says Tab.
    const key = e.code === 'Tab' || e.keyCode === 9 ? 'Tab' : e.key.length === 1 ? e.key.toLowerCase() : e.key;
    const v = this.active;
    const run = (fn: () => void) => {
      e.preventDefault();
      fn();
    };
    if (ctrl && !e.altKey) {
      if (typing && ['a', 'c', 'v', 'x', 'z', 'y'].includes(key)) return;
      switch (key) {
        case 'o': return run(() => void this.openDialog());
        case 's': return run(() => v && void (e.shiftKey ? this.saveAs(v) : this.save(v)));
        case 'w': return run(() => v && void this.closeView(v));
        case 'q': return run(() => void this.requestClose());
        case 'f': return run(() => v?.search.open());
        case 'z': return run(() => v && void (e.shiftKey ? this.redo(v) : this.undo(v)));
        case 'y': return run(() => v && void this.redo(v));
        case '=': case '+': return run(() => v?.viewer.setZoom(zoomIn(v.viewer.zoom)));
        case '-': case '_': return run(() => v?.viewer.setZoom(zoomOut(v.viewer.zoom)));
        case '0': return run(() => v?.viewer.setZoom(1));
        case '1': return run(() => v?.viewer.setFit('page'));
        case '2': return run(() => v?.viewer.setFit('width'));
        case 'd': return run(() => v && void v.toggleBookmark().catch((err) => showError(err, 'Could not change the bookmark')));
        case 'g': return run(() => v && this.tb.page.focus());
        case 'l': return run(() => v && void org.rotatePages(this, v, -90));
        case 'r': return run(() => v && void org.rotatePages(this, v, 90));
        case 'c': return run(() => v && void this.copySelection(v));
        case 'a': return run(() => v && void v.viewer.selectAllOnPage());
        case 'Tab': return run(() => this.cycleTab(e.shiftKey ? -1 : 1));
        case 'PageDown': return run(() => this.cycleTab(1));
        case 'PageUp': return run(() => this.cycleTab(-1));
        case 'Home': return run(() => v?.viewer.goToPage(0));
        case 'End': return run(() => v?.viewer.goToEnd());
      }
      const tool = v && !e.shiftKey ? features().find((f) => f.shortcuts?.[key]) : undefined;
      if (tool && v) run(() => tool.shortcuts![key]({ editor: this, view: v }));
      return;
    }
    if (e.key === 'F11') return run(() => void this.toggleFullscreen());
    if (e.key === 'F3' && v) return run(() => (v.search.isOpen ? v.search.step(!e.shiftKey) : v.search.open()));
    if (e.key === 'F9' && v) return run(() => {
      v.toggleSide();
      this.refreshToolbar();
    });
    if (e.key === 'Enter' && e.altKey && v) return run(() => void showProperties(v));
    // Back and Forward across links and outline entries followed.
    if (e.altKey && !ctrl && e.key === 'ArrowLeft' && v && !typing) return run(() => v.viewer.back());
    if (e.altKey && !ctrl && e.key === 'ArrowRight' && v && !typing) return run(() => v.viewer.forward());
    if (typing || !v) return;
    const viewer = v.viewer;
    const sideways = viewer.el.scrollWidth <= viewer.el.clientWidth + 1;
    switch (e.key) {
      case 'Home': return run(() => viewer.goToPage(0));
      case 'End': return run(() => viewer.goToEnd());
      case 'ArrowLeft': if (sideways) run(() => viewer.goToPage(viewer.current - 1)); return;
      case 'ArrowRight': if (sideways) run(() => viewer.goToPage(viewer.current + 1)); return;
      case 'n': return run(() => viewer.goToPage(viewer.current + 1));
      case 'p': return run(() => viewer.goToPage(viewer.current - 1));
      case 'Escape':
        if (v.search.isOpen) return run(() => v.search.close());
        return run(() => viewer.clearSelection());
    }
  }

  private cycleTab(step: number): void {
    if (!this.views.length) return;
    const i = this.active ? this.views.indexOf(this.active) : -1;
    this.activate(this.views[(i + step + this.views.length) % this.views.length]);
  }
}
