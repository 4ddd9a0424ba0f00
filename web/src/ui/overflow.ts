// A toolbar that never loses its ends: when the window is too narrow, the
// least needed items move into a "More" menu, and the ones that stay (Tools,
// Find, Properties) are always on screen.

import { countToHide } from '../logic/overflow';
import { button } from './dom';
import { I } from './icons';
import { showMenu, type MenuItem } from './menu';
import { menuButton } from './tooltip';

export interface OverflowEntry {
  el: HTMLElement;
  /** The menu item standing for it; separators and groups without one only disappear. */
  item?: () => MenuItem;
}

export class ToolbarOverflow {
  readonly button: HTMLButtonElement;
  private widths = new Map<HTMLElement, number>();

  /**
   * `entries` in the order they are given up; the menu lists them in the
   * order of the toolbar.
   */
  constructor(
    private readonly bar: HTMLElement,
    private readonly entries: OverflowEntry[],
  ) {
    this.button = menuButton(button('', () => this.showMenu(), { icon: I.more, title: 'More tools', class: 'icon-btn tb-more', testid: 'tb-more' }));
    this.button.hidden = true;
    new ResizeObserver(() => this.fit()).observe(bar);
  }

  fit(): void {
    if (this.bar.hidden || this.bar.clientWidth === 0) return;
    for (const e of this.entries) e.el.hidden = false;
    this.button.hidden = true;
    for (const e of this.entries) {
      const style = getComputedStyle(e.el);
      this.widths.set(e.el, e.el.offsetWidth + parseFloat(style.marginLeft || '0') + parseFloat(style.marginRight || '0') + 2);
    }
    const excess = this.bar.scrollWidth - this.bar.clientWidth;
    const n = countToHide(
      excess,
      this.entries.map((e) => this.widths.get(e.el) ?? 0),
      32,
    );
    for (let i = 0; i < n; i++) this.entries[i].el.hidden = true;
    this.button.hidden = n === 0;
  }

  private showMenu(): void {
    const hidden = this.entries.filter((e) => e.el.hidden && e.item);
    // In toolbar order, as a person would look for them.
    hidden.sort((a, b) => (a.el.compareDocumentPosition(b.el) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
    const items = hidden.map((e) => e.item!());
    if (items.length) showMenu(items, this.button);
  }
}
