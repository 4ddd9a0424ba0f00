// Drop-down and context menus drawn by the page.
import { menuColumns } from '../logic/menucolumns';
import { h } from './dom';
import { hideTip } from './tooltip';

export interface MenuItem {
  label: string;
  shortcut?: string;
  disabled?: boolean;
  run?: () => void;
  separator?: boolean;
  /** A group's title: shown, never chosen. */
  heading?: boolean;
}

/** Menus longer than this are laid out in two columns. */
const COLUMNS_FROM = 18;

let openMenu: HTMLElement | null = null;
let closeOpen: (() => void) | null = null;

export function closeMenu(): void {
  closeOpen?.();
}

/** Space kept between a menu and the window's edges, and its padding and border. */
const EDGE = 4;
const FRAME = 10;
const COLUMN_GAP = 4;

/**
 * Lays a menu out in the room the window leaves it and puts it there: under
 * its button (a drop-down never covers the bar above it) or at the point
 * (a context menu goes above the point when there is more room there). A
 * menu too tall for the room takes more columns, as many as the width holds;
 * past that it scrolls down, never sideways.
 */
function place(el: HTMLElement, at: { x: number; y: number } | HTMLElement, least: number): void {
  el.style.left = '0px';
  el.style.top = '0px';
  el.style.visibility = 'hidden';
  const blocks = [...el.children] as HTMLElement[];
  const tops = blocks.map((b) => b.offsetTop);
  const end = el.scrollHeight - FRAME / 2;
  const heights = tops.map((t, i) => (i + 1 < tops.length ? tops[i + 1] : end) - t);
  const single = el.getBoundingClientRect();
  const columnWidth = single.width - FRAME;
  const anchor = at instanceof HTMLElement ? at.getBoundingClientRect() : null;
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const below = vh - (anchor ? anchor.bottom + 2 : at instanceof HTMLElement ? 0 : at.y) - EDGE - FRAME;
  const above = (anchor ? 0 : (at as { y: number }).y) - EDGE - FRAME;
  const most = Math.max(1, Math.floor((vw - 2 * EDGE - FRAME + COLUMN_GAP) / (columnWidth + COLUMN_GAP)));
  let split = menuColumns(heights, Math.max(below, 120), least, most);
  let up = false;
  if (!anchor && split.height > below && above > below) {
    up = true;
    split = menuColumns(heights, above, least, most);
  }
  if (split.columns.length > 1) {
    el.classList.add('columns');
    el.replaceChildren(
      ...split.columns.map((c) => h('div', { class: 'menu-column', style: { width: `${columnWidth}px` } }, c.map((i) => blocks[i]))),
    );
  }
  const room = Math.max(120, up ? above : below);
  el.style.maxHeight = `${room + FRAME}px`;
  const r = el.getBoundingClientRect();
  const x = Math.max(EDGE, Math.min(anchor ? anchor.left : (at as { x: number }).x, vw - r.width - EDGE));
  let y: number;
  if (anchor) y = anchor.bottom + 2;
  else if (up) y = Math.max(EDGE, (at as { y: number }).y - r.height);
  else y = (at as { y: number }).y;
  el.style.left = `${x}px`;
  el.style.top = `${Math.max(EDGE, Math.min(y, vh - r.height - EDGE))}px`;
  el.style.visibility = '';
}

/** Opens a menu at a point (context menu) or under an element (drop-down). */
export function showMenu(items: MenuItem[], at: { x: number; y: number } | HTMLElement): void {
  closeMenu();
  const el = h('div', { class: 'menu', 'data-testid': 'menu', role: 'menu' });
  const buttons: HTMLButtonElement[] = [];
  // A heading and its items stay together (also across the columns of a long menu).
  let box: HTMLElement = el;
  for (const item of items) {
    if (item.separator) {
      box.append(h('div', { class: 'menu-sep', role: 'separator' }));
      continue;
    }
    if (item.heading) {
      box = h('div', { class: 'menu-group', role: 'group', 'aria-label': item.label });
      box.append(h('div', { class: 'menu-heading', role: 'presentation' }, item.label));
      el.append(box);
      continue;
    }
    const b = h(
      'button',
      { type: 'button', class: 'menu-item', 'data-testid': 'menu-item', role: 'menuitem', disabled: item.disabled },
      h('span', null, item.label),
      item.shortcut ? h('span', { class: 'menu-key' }, item.shortcut) : null,
    );
    b.addEventListener('click', () => {
      closeMenu();
      item.run?.();
    });
    buttons.push(b);
    box.append(b);
  }
  document.body.append(el);
  place(el, at, items.length > COLUMNS_FROM ? 2 : 1);
  openMenu = el;
  const onDown = (e: MouseEvent) => {
    if (!el.contains(e.target as Node) && !(at instanceof HTMLElement && at.contains(e.target as Node))) closeMenu();
  };
  const onKey = (e: KeyboardEvent) => {
    const enabled = buttons.filter((b) => !b.disabled);
    const i = enabled.indexOf(document.activeElement as HTMLButtonElement);
    if (e.key === 'Escape') closeMenu();
    else if (e.key === 'ArrowDown') enabled[(i + 1) % enabled.length]?.focus();
    else if (e.key === 'ArrowUp') enabled[(i - 1 + enabled.length) % enabled.length]?.focus();
    else return;
    e.preventDefault();
    e.stopPropagation();
  };
  const onBlur = () => closeMenu();
  setTimeout(() => {
    document.addEventListener('mousedown', onDown, true);
    window.addEventListener('blur', onBlur);
  }, 0);
  document.addEventListener('keydown', onKey, true);
  // The button's tooltip would stay up over the menu's first items: no tip
  // shows while its menu is open (tooltip.ts), and a title it may have is
  // taken away meanwhile.
  hideTip();
  const anchorTitle = at instanceof HTMLElement ? at.getAttribute('title') : null;
  if (at instanceof HTMLElement && anchorTitle !== null) at.removeAttribute('title');
  if (at instanceof HTMLElement && at.hasAttribute('aria-expanded')) at.setAttribute('aria-expanded', 'true');
  closeOpen = () => {
    if (at instanceof HTMLElement && anchorTitle !== null && !at.hasAttribute('title')) at.setAttribute('title', anchorTitle);
    if (at instanceof HTMLElement && at.hasAttribute('aria-expanded')) at.setAttribute('aria-expanded', 'false');
    document.removeEventListener('mousedown', onDown, true);
    document.removeEventListener('keydown', onKey, true);
    window.removeEventListener('blur', onBlur);
    el.remove();
    if (openMenu === el) openMenu = null;
    closeOpen = null;
  };
  buttons.find((b) => !b.disabled)?.focus();
}
