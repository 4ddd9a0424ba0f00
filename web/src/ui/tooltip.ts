// Tooltips drawn by the page for the buttons that open menus, and for those
// that show a list right under themselves (the side panel's tabs). The web
// view's own tooltip for a title shows a moment after the pointer rests,
// which on a button just clicked is over the first items of what it opened,
// and stays there until the pointer moves: these never show while their menu
// is open, and go as soon as the button is pressed.

import { h } from './dom';

/** How long the pointer rests on a button before its tip shows (as the web view's own). */
const DELAY_MS = 600;

let tip: HTMLElement | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;

export function hideTip(): void {
  if (timer) clearTimeout(timer);
  timer = null;
  tip?.remove();
  tip = null;
}

function showTip(b: HTMLElement): void {
  hideTip();
  const text = b.dataset.tip;
  if (!text || !b.isConnected || b.getAttribute('aria-expanded') === 'true' || !b.matches(':hover')) return;
  tip = h('div', { class: 'page-tip', 'data-testid': 'page-tip', role: 'tooltip' }, text);
  document.body.append(tip);
  const r = b.getBoundingClientRect();
  const t = tip.getBoundingClientRect();
  const x = Math.max(4, Math.min(r.left + r.width / 2 - t.width / 2, window.innerWidth - t.width - 4));
  const below = r.bottom + 6;
  const y = below + t.height > window.innerHeight - 4 ? r.top - t.height - 6 : below;
  tip.style.left = `${x}px`;
  tip.style.top = `${y}px`;
}

/**
 * Gives a button that shows something right under itself (a menu, a panel's
 * list) the page's tooltip instead of the web view's: its title becomes the
 * tip (and stays its accessible name).
 */
export function pageTip<T extends HTMLElement>(b: T): T {
  const text = b.getAttribute('title') ?? b.getAttribute('aria-label') ?? '';
  b.removeAttribute('title');
  if (!b.hasAttribute('aria-label')) b.setAttribute('aria-label', text);
  b.dataset.tip = text;
  b.addEventListener('mouseenter', () => {
    hideTip();
    timer = setTimeout(() => showTip(b), DELAY_MS);
  });
  b.addEventListener('mouseleave', hideTip);
  b.addEventListener('mousedown', hideTip);
  return b;
}

/** `pageTip` for a button that opens a menu. */
export function menuButton<T extends HTMLElement>(b: T): T {
  b.setAttribute('aria-haspopup', 'menu');
  b.setAttribute('aria-expanded', 'false');
  return pageTip(b);
}
