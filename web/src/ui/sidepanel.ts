// The side panel: page thumbnails (with the page commands), the outline tree
// and the bookmarked pages.

import { api, type OutlineNode } from '../api';
import { describeError } from '../logic/errors';
import { button, h, svgIcon } from './dom';
import { I } from './icons';
import { themeIcon } from './theme-icons';
import type { Thumbnails } from './thumbs';

export type PanelTab = 'pages' | 'outline' | 'bookmarks';

export interface SidePanelHost {
  docId(): number;
  revision(): number;
  goToPage(page: number): void;
  bookmarks(): number[];
  toggleBookmark(page: number): void;
  pageActions(): { icon: string; title: string; run: () => void }[];
  morePageActions(anchor: HTMLElement): void;
}

export class SidePanel {
  readonly el: HTMLElement;
  private tab: PanelTab = 'pages';
  private readonly tabs: Record<PanelTab, HTMLButtonElement>;
  private readonly bodies: Record<PanelTab, HTMLElement>;
  private readonly selInfo: HTMLElement;
  private outlineFor = -1;

  constructor(
    private readonly host: SidePanelHost,
    private readonly thumbs: Thumbnails,
  ) {
    const tabButton = (id: PanelTab, icon: string, title: string) => {
      const b = h('button', { type: 'button', class: 'panel-tab', role: 'tab', title, 'aria-label': title });
      b.append(svgIcon(icon));
      b.addEventListener('click', () => this.show(id));
      return b;
    };
    this.tabs = {
      pages: tabButton('pages', I.pages, 'Pages'),
      outline: tabButton('outline', I.outline, 'Outline'),
      bookmarks: tabButton('bookmarks', I.bookmarks, 'Bookmarks'),
    };
    this.selInfo = h('span', { class: 'sel-info' });
    const actions = h('div', { class: 'page-actions' });
    for (const a of host.pageActions()) actions.append(button('', a.run, { icon: a.icon, title: a.title }));
    const more = button('', () => host.morePageActions(more), { icon: I.more, title: 'More page commands' });
    actions.append(more);
    this.bodies = {
      pages: h('div', { class: 'panel-body pages-body' }, h('div', { class: 'panel-head' }, this.selInfo, actions), thumbs.el),
      outline: h('div', { class: 'panel-body outline-body', hidden: true }),
      bookmarks: h('div', { class: 'panel-body bookmarks-body', hidden: true }),
    };
    this.el = h(
      'aside',
      { class: 'sidepanel' },
      h('div', { class: 'panel-tabs', role: 'tablist' }, Object.values(this.tabs)),
      Object.values(this.bodies),
    );
    this.show('pages');
  }

  get current(): PanelTab {
    return this.tab;
  }

  setVisible(visible: boolean): void {
    this.el.hidden = !visible;
    this.thumbs.setVisible(visible && this.tab === 'pages');
  }

  show(tab: PanelTab): void {
    this.tab = tab;
    for (const id of Object.keys(this.tabs) as PanelTab[]) {
      this.tabs[id].classList.toggle('active', id === tab);
      this.tabs[id].setAttribute('aria-selected', String(id === tab));
      this.bodies[id].hidden = id !== tab;
    }
    this.thumbs.setVisible(!this.el.hidden && tab === 'pages');
    if (tab === 'outline') void this.loadOutline();
    if (tab === 'bookmarks') this.renderBookmarks();
  }

  setSelectionText(text: string): void {
    this.selInfo.textContent = text;
  }

  /** The document changed: the outline is read again when it is next shown. */
  refresh(): void {
    if (this.tab === 'outline') void this.loadOutline();
    if (this.tab === 'bookmarks') this.renderBookmarks();
  }

  private async loadOutline(): Promise<void> {
    const rev = this.host.revision();
    if (this.outlineFor === rev) return;
    this.outlineFor = rev;
    const body = this.bodies.outline;
    body.replaceChildren(h('div', { class: 'panel-empty' }, 'Loading…'));
    try {
      const nodes = await api.outline(this.host.docId());
      if (this.outlineFor !== rev) return;
      if (!nodes.length) {
        body.replaceChildren(
          h('div', { class: 'panel-empty' }, themeIcon('links', 'empty-icon'), h('p', null, 'This document has no outline.')),
        );
        return;
      }
      body.replaceChildren(h('ul', { class: 'tree', role: 'tree' }, nodes.map((n) => this.node(n, 0))));
    } catch (err) {
      this.outlineFor = -1;
      body.replaceChildren(h('div', { class: 'panel-empty' }, describeError(err).text));
    }
  }

  private node(n: OutlineNode, depth: number): HTMLElement {
    const hasKids = n.children.length > 0;
    const open = depth === 0 && n.children.length <= 12;
    const twisty = h('button', {
      type: 'button',
      class: `twisty ${hasKids ? '' : 'leaf'}`,
      'aria-label': open ? 'Collapse' : 'Expand',
      tabindex: '-1',
    });
    twisty.append(svgIcon(I.next));
    const label = h(
      'button',
      { type: 'button', class: 'tree-label', title: n.title || 'Untitled', disabled: n.page === null },
      h('span', { class: 'tree-title' }, n.title || 'Untitled'),
      n.page !== null ? h('span', { class: 'tree-page' }, String(n.page + 1)) : null,
    );
    label.addEventListener('click', () => n.page !== null && this.host.goToPage(n.page));
    const li = h('li', { role: 'treeitem', class: open ? 'open' : '' }, h('div', { class: 'tree-row' }, twisty, label));
    if (hasKids) {
      let built = false;
      const build = () => {
        if (built) return;
        built = true;
        li.append(h('ul', { role: 'group' }, n.children.map((c) => this.node(c, depth + 1))));
      };
      if (open) build();
      twisty.addEventListener('click', () => {
        build();
        li.classList.toggle('open');
      });
    }
    return li;
  }

  renderBookmarks(): void {
    const pages = this.host.bookmarks();
    const body = this.bodies.bookmarks;
    if (!pages.length) {
      body.replaceChildren(
        h(
          'div',
          { class: 'panel-empty' },
          themeIcon('favorites', 'empty-icon'),
          h('p', null, 'No bookmarks yet.'),
          h('p', { class: 'hint' }, 'Press Ctrl+D or the star in the toolbar to bookmark the page you are reading.'),
        ),
      );
      return;
    }
    body.replaceChildren(
      h(
        'ul',
        { class: 'bookmark-list' },
        pages.map((p) => {
          const go = h('button', { type: 'button', class: 'tree-label' }, h('span', { class: 'tree-title' }, `Page ${p + 1}`));
          go.addEventListener('click', () => this.host.goToPage(p));
          const remove = button('', () => this.host.toggleBookmark(p), { icon: I.close, title: 'Remove bookmark', class: 'icon-btn small' });
          return h('li', { class: 'tree-row' }, go, remove);
        }),
      ),
    );
  }
}
