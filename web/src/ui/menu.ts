// Drop-down and context menus drawn by the page.
import { h } from './dom';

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

/** Opens a menu at a point (context menu) or under an element (drop-down). */
export function showMenu(items: MenuItem[], at: { x: number; y: number } | HTMLElement): void {
  closeMenu();
  const el = h('div', { class: items.length > COLUMNS_FROM ? 'menu columns' : 'menu', 'data-testid': 'menu', role: 'menu' });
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
  // A menu never runs off the window: past its height it scrolls.
  el.style.maxHeight = `${Math.max(120, window.innerHeight - 8)}px`;
  document.body.append(el);
  const r = el.getBoundingClientRect();
  let x: number;
  let y: number;
  if (at instanceof HTMLElement) {
    const a = at.getBoundingClientRect();
    x = a.left;
    y = a.bottom + 2;
  } else {
    x = at.x;
    y = at.y;
  }
  x = Math.max(4, Math.min(x, window.innerWidth - r.width - 4));
  if (y + r.height > window.innerHeight - 4) y = Math.max(4, (at instanceof HTMLElement ? at.getBoundingClientRect().top : y) - r.height - 2);
  el.style.left = `${x}px`;
  el.style.top = `${y}px`;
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
  // The button's tooltip would stay up over the menu's first items: it has
  // no title while its menu is open.
  const anchorTitle = at instanceof HTMLElement ? at.getAttribute('title') : null;
  if (at instanceof HTMLElement && anchorTitle !== null) at.removeAttribute('title');
  closeOpen = () => {
    if (at instanceof HTMLElement && anchorTitle !== null && !at.hasAttribute('title')) at.setAttribute('title', anchorTitle);
    document.removeEventListener('mousedown', onDown, true);
    document.removeEventListener('keydown', onKey, true);
    window.removeEventListener('blur', onBlur);
    el.remove();
    if (openMenu === el) openMenu = null;
    closeOpen = null;
  };
  buttons.find((b) => !b.disabled)?.focus();
}
