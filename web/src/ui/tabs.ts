// The open documents as tabs: the tab strip, which document is shown, and
// moving from one to the next. Showing a document hides the one shown before;
// with none shown, the start screen is.

import type { DocView } from './docview';
import { button, h } from './dom';
import { I } from './icons';
import { closeMenu } from './menu';
import type { StartScreen } from './start';

export interface TabsHost {
  closeView(v: DocView): Promise<boolean>;
  openDialog(): Promise<void>;
  refreshToolbar(): void;
  refreshTitle(): void;
}

export class Tabs {
  /** The open documents, in the order of their tabs. */
  readonly views: DocView[] = [];
  active: DocView | null = null;
  /** The tab strip: Start, the documents' tabs, and Open. */
  readonly el: HTMLElement;
  private readonly tabList: HTMLElement;

  constructor(
    private readonly start: StartScreen,
    private readonly host: TabsHost,
  ) {
    this.tabList = h('div', { class: 'tabs', 'data-testid': 'tabs', role: 'tablist' });
    const home = button('', () => this.activate(null), { icon: I.home, title: 'Start', class: 'icon-btn tab-home', testid: 'tab-home' });
    const plus = button('', () => void host.openDialog(), { icon: I.plus, title: 'Open a file (Ctrl+O)', class: 'icon-btn tab-new' });
    this.el = h('nav', { class: 'tabbar' }, home, this.tabList, plus);
  }

  renderTabs(): void {
    this.tabList.replaceChildren(
      ...this.views.map((v) => {
        const close = button('', (e) => {
          e.stopPropagation();
          void this.host.closeView(v);
        }, { icon: I.close, title: 'Close (Ctrl+W)', class: 'icon-btn small tab-close' });
        // Closed with Ctrl+W from the keyboard: the Tab key passes the buttons by.
        close.tabIndex = -1;
        const tab = h(
          'div',
          {
            class: `tab ${v === this.active ? 'active' : ''} ${v.state.dirty ? 'dirty' : ''}`,
            'data-testid': 'tab',
            role: 'tab',
            'aria-selected': String(v === this.active),
            title: v.state.path,
            // One stop for the whole strip, at the document shown; the arrow keys go along it.
            tabindex: v === this.active || (!this.active && v === this.views[0]) ? '0' : '-1',
          },
          h('span', { class: 'tab-name', 'data-testid': 'tab-name' }, v.state.name),
          h('span', { class: 'dirty-mark', title: 'Changed since it was saved', 'aria-label': 'changed' }, '•'),
          close,
        );
        tab.addEventListener('mousedown', (e) => {
          if (e.button === 1) {
            e.preventDefault();
            void this.host.closeView(v);
          } else if (e.button === 0) this.activate(v);
        });
        tab.addEventListener('keydown', (e) => {
          if (e.key === 'Enter' || e.key === ' ') this.activate(v);
          else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight' || e.key === 'Home' || e.key === 'End') {
            e.preventDefault();
            e.stopPropagation();
            const i = this.views.indexOf(v);
            const n = this.views.length;
            const to = e.key === 'Home' ? 0 : e.key === 'End' ? n - 1 : (i + (e.key === 'ArrowRight' ? 1 : -1) + n) % n;
            this.activate(this.views[to]);
            this.tabList.querySelectorAll<HTMLElement>('[role="tab"]')[to]?.focus();
          }
        });
        return tab;
      }),
    );
  }

  activate(view: DocView | null): void {
    closeMenu();
    if (this.active && this.active !== view) this.active.setActive(false);
    this.active = view;
    this.start.el.hidden = !!view;
    // The toolbar first: appearing with the first document, it takes its row
    // from the workspace, and the page view shown after it is laid out once,
    // at the size it keeps, and asks for the part of the first page that
    // size shows. Shown after, it resized the view, which was then laid out
    // again and had asked for rows of the page that it no longer shows.
    this.host.refreshToolbar();
    if (view) {
      view.setActive(true);
      view.viewer.el.focus({ preventScroll: true });
    } else void this.start.refresh();
    this.renderTabs();
    this.host.refreshTitle();
  }

  /** With no document shown, the start screen is (the window starts with neither). */
  showStartIfIdle(): void {
    if (!this.active && this.start.el.hidden) this.activate(null);
  }

  cycleTab(step: number): void {
    if (!this.views.length) return;
    const i = this.active ? this.views.indexOf(this.active) : -1;
    this.activate(this.views[(i + step + this.views.length) % this.views.length]);
   }
}
