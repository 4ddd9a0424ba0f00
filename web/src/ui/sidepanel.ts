// The side panel: page thumbnails (with the page commands), the outline tree,
// the bookmarked pages, and the panes the editing tools add (the comments).

import { api, type OutlineNode } from '../api';
import { describeError } from '../logic/errors';
import { button, followMouse, h, svgIcon } from './dom';
import { I } from './icons';
import { themeIcon } from './theme-icons';
import { menuButton, pageTip } from './tooltip';
import type { Thumbnails } from './thumbs';

export type PanelTab = 'pages' | 'outline' | 'bookmarks' | (string & {});

/** A pane an editing tool adds to the panel, with a tab of its own. */
export interface SidePane {
  id: string;
  title: string;
  /** An icon's path data (see icons.ts). */
  icon: string;
  el: HTMLElement;
  /** Called when the pane is shown (true) or another tab is chosen, or the panel hidden (false). */
  shown(visible: boolean): void;
  /** The document changed (an edit, an undo). */
  refresh(): void;
}

export interface SidePanelHost {
  docId(): number;
  revision(): number;
  /** Goes to a page, or to a place on it (page points, top-left origin). */
  goToPage(page: number, at?: { x: number; y: number } | null): void;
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
  private readonly panes = new Map<string, SidePane>();
  private readonly tabList: HTMLElement;
  private readonly selInfo: HTMLElement;
  private outlineFor = -1;
  /** The outline's entries in reading order, each with its parent, and the rows built so far. */
  private entries: { node: OutlineNode; parent: OutlineNode | null }[] = [];
  private rows = new Map<OutlineNode, HTMLElement>();
  private page = 0;
  private marked: HTMLElement | null = null;

  constructor(
    private readonly host: SidePanelHost,
    private readonly thumbs: Thumbnails,
  ) {
    const tabButton = (id: PanelTab, icon: string, title: string) => {
      // The page's own tip: the web view's would cover the list the tab shows right under it.
      const b = pageTip(
        h('button', { type: 'button', class: 'panel-tab', 'data-testid': 'panel-tab', role: 'tab', title, 'aria-label': title, dataset: { tab: id } }),
      );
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
    const more = menuButton(button('', () => host.morePageActions(more), { icon: I.more, title: 'More page commands' }));
    actions.append(more);
    this.bodies = {
      pages: h('div', { class: 'panel-body pages-body' }, h('div', { class: 'panel-head' }, this.selInfo, actions), thumbs.el),
      outline: h('div', { class: 'panel-body outline-body', 'data-testid': 'outline-body', hidden: true }),
      bookmarks: h('div', { class: 'panel-body bookmarks-body', hidden: true }),
    };
    const grip = h('div', { class: 'side-resize', 'data-testid': 'side-resize', role: 'separator', 'aria-orientation': 'vertical', title: 'Drag to resize the panel' });
    grip.addEventListener('mousedown', (e) => startResize(e, this.el));
    this.tabList = h('div', { class: 'panel-tabs', role: 'tablist' }, Object.values(this.tabs));
    this.el = h('aside', { class: 'sidepanel', 'data-testid': 'sidepanel' }, this.tabList, Object.values(this.bodies), grip);
    this.show('pages');
    this.tabButton = tabButton;
  }

  private readonly tabButton: (id: PanelTab, icon: string, title: string) => HTMLButtonElement;

  /** Adds a tool's pane with a tab after the others (once per id). */
  addPane(pane: SidePane): void {
    if (this.panes.has(pane.id)) return;
    this.panes.set(pane.id, pane);
    const tab = this.tabButton(pane.id, pane.icon, pane.title);
    this.tabs[pane.id] = tab;
    this.tabList.append(tab);
    const body = h('div', { class: `panel-body ${pane.id}-body`, 'data-testid': `${pane.id}-body`, hidden: true }, pane.el);
    this.bodies[pane.id] = body;
    this.el.insertBefore(body, this.el.querySelector('.side-resize'));
  }

  hasPane(id: string): boolean {
    return this.panes.has(id);
  }

  /** The page being read: the outline marks the section it belongs to. */
  setCurrentPage(page: number): void {
    this.page = page;
    this.markSection();
  }

  private markSection(): void {
    // The section begun last on or before the page (of several on one page,
    // the first: the reader is at its top); inside a closed branch, the
    // nearest entry that is shown.
    let at: { node: OutlineNode; parent: OutlineNode | null } | null = null;
    for (const e of this.entries) {
      const p = e.node.page;
      if (p !== null && p <= this.page && (!at || p > (at.node.page ?? -1))) at = e;
    }
    let node: OutlineNode | null = at?.node ?? null;
    let row: HTMLElement | null = null;
    while (node) {
      const r = this.rows.get(node);
      if (r && branchOpen(r)) {
        row = r;
        break;
      }
      node = this.entries.find((e) => e.node === node)?.parent ?? null;
    }
    if (row === this.marked) return;
    this.marked?.classList.remove('current');
    this.marked?.removeAttribute('aria-current');
    this.marked = row;
    if (row) {
      row.classList.add('current');
      row.setAttribute('aria-current', 'location');
      if (this.tab === 'outline') row.scrollIntoView({ block: 'nearest' });
    }
  }

  get current(): PanelTab {
    return this.tab;
  }

  setVisible(visible: boolean): void {
    this.el.hidden = !visible;
    this.thumbs.setVisible(visible && this.tab === 'pages');
    this.panes.get(this.tab)?.shown(visible);
  }

  show(tab: PanelTab): void {
    if (!this.tabs[tab]) return;
    const before = this.tab;
    this.tab = tab;
    for (const id of Object.keys(this.tabs) as PanelTab[]) {
      this.tabs[id].classList.toggle('active', id === tab);
      this.tabs[id].setAttribute('aria-selected', String(id === tab));
      this.bodies[id].hidden = id !== tab;
    }
    this.thumbs.setVisible(!this.el.hidden && tab === 'pages');
    if (tab === 'outline') void this.loadOutline().then(() => this.markSection());
    if (tab === 'bookmarks') this.renderBookmarks();
    if (before !== tab) this.panes.get(before)?.shown(false);
    this.panes.get(tab)?.shown(!this.el.hidden);
  }

  setSelectionText(text: string): void {
    this.selInfo.textContent = text;
  }

  /** The document changed: the outline is read again when it is next shown. */
  refresh(): void {
    if (this.tab === 'outline') void this.loadOutline();
    if (this.tab === 'bookmarks') this.renderBookmarks();
    for (const pane of this.panes.values()) pane.refresh();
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
      this.entries = [];
      this.rows.clear();
      this.marked = null;
      const walk = (list: OutlineNode[], parent: OutlineNode | null) => {
        for (const n of list) {
          this.entries.push({ node: n, parent });
          walk(n.children, n);
        }
      };
      walk(nodes, null);
      body.replaceChildren(h('ul', { class: 'tree', 'data-testid': 'tree', role: 'tree' }, nodes.map((n) => this.node(n, 0))));
      this.markSection();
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
      h('span', { class: 'tree-title', 'data-testid': 'tree-title' }, n.title || 'Untitled'),
      n.page !== null ? h('span', { class: 'tree-page', 'data-testid': 'tree-page' }, String(n.page + 1)) : null,
    );
    label.addEventListener('click', () => n.page !== null && this.host.goToPage(n.page, n.at));
    const row = h('div', { class: 'tree-row', 'data-testid': 'tree-row' }, twisty, label);
    this.rows.set(n, row);
    const li = h('li', { role: 'treeitem', class: open ? 'open' : '' }, row);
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
        this.markSection();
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
          return h('li', { class: 'tree-row', 'data-testid': 'tree-row' }, go, remove);
        }),
      ),
    );
  }
}

const SIDE_WIDTH_KEY = 'qv.sideWidth';
const SIDE_MIN = 160;

/** The panel's width as last chosen (every document's panel shares it). */
export function restoreSideWidth(): void {
  const saved = Number(localStorage.getItem(SIDE_WIDTH_KEY));
  if (saved >= SIDE_MIN) document.documentElement.style.setProperty('--side-width', `${saved}px`);
}

/** Dragging the panel's edge: long outline titles get the room they need. */
function startResize(e: MouseEvent, panel: HTMLElement): void {
  if (e.button !== 0) return;
  e.preventDefault();
  const startX = e.clientX;
  const startWidth = panel.getBoundingClientRect().width;
  let width = startWidth;
  document.body.classList.add('resizing-side');
  const move = (ev: MouseEvent) => {
    const max = Math.max(SIDE_MIN, Math.min(640, window.innerWidth * 0.6));
    width = Math.round(Math.max(SIDE_MIN, Math.min(max, startWidth + ev.clientX - startX)));
    document.documentElement.style.setProperty('--side-width', `${width}px`);
  };
  followMouse(move, () => {
    document.body.classList.remove('resizing-side');
    try {
      localStorage.setItem(SIDE_WIDTH_KEY, String(width));
    } catch {
      // the width is a convenience
    }
  });
}

/** Whether an outline row is shown: every branch above it is open. */
function branchOpen(row: HTMLElement): boolean {
  for (let li = row.parentElement?.parentElement?.closest('li'); li; li = li.parentElement?.closest('li')) {
    if (!li.classList.contains('open')) return false;
  }
  return true;
}
