// The toolbar over the documents: file and history buttons, page and zoom
// boxes, rotation, the bookmark star, Tools, Find and Properties. It shows the
// state of the document shown and hides on the start screen; buttons that do
// not fit a narrow window move into its overflow menu.

import { historyLabel } from '../logic/format';
import { formatZoom, parseZoom, zoomIn, zoomOut } from '../logic/zoom';
import { showProperties } from './dialogs';
import type { DocView } from './docview';
import { button, h } from './dom';
import { I } from './icons';
import { showMenu, type MenuItem } from './menu';
import { rotatePages } from './organise';
import { ToolbarOverflow } from './overflow';
import { menuButton } from './tooltip';
import { showError } from './overlay';
import type { WindowActions } from './window-actions';

/** A toolbar button as a menu item: its title, with the shortcut in brackets shown as one. */
function menuItemOf(b: HTMLButtonElement): MenuItem {
  const title = b.getAttribute('aria-label') ?? b.title;
  const m = /^(.*) \((.+)\)$/.exec(title);
  return { label: m ? m[1] : title, shortcut: m ? m[2] : undefined, disabled: b.disabled, run: () => b.click() };
}

export class Toolbar {
  readonly el: HTMLElement;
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

  private fit = () => {};

  constructor(private readonly host: WindowActions) {
    this.el = this.build();
  }

  private get active(): DocView | null {
    return this.host.active;
  }

  /** Puts the keyboard in the page number box. */
  focusPage(): void {
    this.tb.page.focus();
  }

  /** Puts the keyboard on the first control that can take it. */
  focusFirst(): void {
    const controls = [...this.el.querySelectorAll<HTMLButtonElement | HTMLInputElement>('button, input')];
    controls.find((c) => !c.disabled && c.offsetParent !== null)?.focus();
  }

  private build(): HTMLElement {
    const act = (fn: (v: DocView) => void) => () => this.active && fn(this.active);
    const page = h('input', { type: 'text', class: 'page-box', 'data-testid': 'page-box', 'aria-label': 'Page number', inputmode: 'numeric' });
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
    const zoom = h('input', { type: 'text', class: 'zoom-box', 'data-testid': 'zoom-box', 'aria-label': 'Zoom' });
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
    const zoomMenu: HTMLButtonElement = menuButton(button(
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
    ));
    const toolsBtn: HTMLButtonElement = menuButton(
      button('Tools', act((v) => this.host.showTools(v, toolsBtn)), {
        icon: I.menu,
        title: 'Editing tools',
        class: 'btn tools-btn',
        testid: 'tools-btn',
      }),
    );
    this.tb = {
      side: button('', act((v) => v.toggleSide()), { icon: I.sidebar, title: 'Side panel (F9)' }),
      save: button('', act((v) => void this.host.save(v)), { icon: I.save, title: 'Save (Ctrl+S)' }),
      undo: button('', act((v) => void this.host.undo(v)), { icon: I.undo, title: 'Undo (Ctrl+Z)' }),
      redo: button('', act((v) => void this.host.redo(v)), { icon: I.redo, title: 'Redo (Ctrl+Y)' }),
      prev: button('', act((v) => v.viewer.goToPage(v.viewer.current - 1)), { icon: I.prev, title: 'Previous page' }),
      next: button('', act((v) => v.viewer.goToPage(v.viewer.current + 1)), { icon: I.next, title: 'Next page' }),
      page,
      pageCount: h('span', { class: 'page-count', 'data-testid': 'page-count' }),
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
    const open = button('', () => void this.host.openDialog(), { icon: I.open, title: 'Open (Ctrl+O)' });
    const zoomOutBtn = button('', act((v) => v.viewer.setZoom(zoomOut(v.viewer.zoom))), { icon: I.zoomOut, title: 'Zoom out (Ctrl+-)' });
    const zoomInBtn = button('', act((v) => v.viewer.setZoom(zoomIn(v.viewer.zoom))), { icon: I.zoomIn, title: 'Zoom in (Ctrl++)' });
    const rotateLeft = button('', act((v) => void rotatePages(this.host, v, -90)), { icon: I.rotateLeft, title: 'Rotate left (Ctrl+L)' });
    const rotateRight = button('', act((v) => void rotatePages(this.host, v, 90)), { icon: I.rotateRight, title: 'Rotate right (Ctrl+R)' });
    const seps = [sep(), sep(), sep(), sep(), sep()];
    const bar = h(
      'div',
      { class: 'toolbar', 'data-testid': 'toolbar', role: 'toolbar' },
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
    this.fit = () => overflow.fit();
    return bar;
  }

  /** Shows the toolbar for the document shown (hides it on the start screen) and its state. */
  refresh(): void {
    const v = this.active;
    const shown = this.el.hidden && !!v;
    this.el.hidden = !v;
    if (!v) return;
    if (shown) this.fit();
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

  /** The page number, the page buttons and the bookmark star. */
  refreshPage(): void {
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

  refreshZoom(): void {
    const v = this.active;
    if (!v) return;
    if (document.activeElement !== this.tb.zoom) this.tb.zoom.value = formatZoom(v.viewer.zoom);
    for (const [b, mode] of [
      [this.tb.fitWidth, 'width'],
      [this.tb.fitPage, 'page'],
    ] as const) {
      b.classList.toggle('on', v.viewer.mode === mode);
      b.setAttribute('aria-pressed', String(v.viewer.mode === mode));
    }
  }
}
