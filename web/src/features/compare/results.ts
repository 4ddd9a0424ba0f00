// The results of a comparison in a window of their own: the page pairs with
// their differences on the left, the two pages side by side with the changed
// words outlined, the list of the pair's changes under them, and the way from
// one change to the next. The pixel differences can be laid over the revised page.

import { button, debounce, h } from '../../ui/dom';
import type { Comparison } from './comparison';
import { I } from '../../ui/icons';
import type { Editor } from '../../ui/editor';
import { showModal } from '../../ui/overlay';
import {
  changeCounter,
  describeChange,
  firstPosition,
  kindLabel,
  pairRows,
  rowDetail,
  rowTitle,
  stepChange,
  summarise,
  titleOf,
  type PairRow,
  type Position,
} from './model';
import { saveReport } from './report';
import { SidePane } from './side-pane';

// Zoom levels of the two pages, as multiples of the pane's width.
const ZOOMS = [1, 1.5, 2, 3];

/** Shows the results until the person closes them. */
export async function showResults(ed: Editor, cmp: Comparison): Promise<void> {
  const rows = pairRows(cmp.result);
  const summary = summarise(cmp.result);
  let at: Position | null = firstPosition(rows);
  let shownRow = -1;
  let zoom = 0;

  const only = h('input', { type: 'checkbox', checked: summary.total > 0 && rows.some((r) => r.status === 'same') });
  const pixels = h('input', { type: 'checkbox' });
  const counter = h('span', { class: 'cmp-counter', 'data-testid': 'cmp-counter', 'aria-live': 'polite' });
  const prev = button('', () => go(-1), { icon: I.prev, title: 'Previous difference (P)', class: 'icon-btn cmp-prev' });
  const next = button('', () => go(1), { icon: I.next, title: 'Next difference (N)', class: 'icon-btn cmp-next' });
  const zoomOut = button('', () => setZoom(-1), { icon: I.zoomOut, title: 'Zoom out', class: 'icon-btn' });
  const zoomIn = button('', () => setZoom(1), { icon: I.zoomIn, title: 'Zoom in', class: 'icon-btn' });
  const list = h('div', { class: 'cmp-pairs', role: 'listbox', 'aria-label': 'Pages', tabindex: '0' });
  const changes = h('div', { class: 'cmp-changes' });
  const pick = (change: number) => at && select({ row: at.row, change });
  const sideA = new SidePane('a', cmp.a, pick);
  const sideB = new SidePane('b', cmp.b, pick);

  const together = scrollTogether(sideA.scroller, sideB.scroller);

  const renderList = () => showPairs(list, rows, only.checked, at, select);

  const refreshOverlay = async (row: PairRow) => {
    const both = row.pageA !== null && row.pageB !== null;
    pixels.disabled = !both;
    if (!pixels.checked || !both) return sideB.hideOverlay();
    try {
      await sideB.showOverlay(row, cmp.a);
    } catch {
      sideB.hideOverlay();
    }
  };

  const select = (pos: Position) => {
    at = pos;
    const row = rows[pos.row];
    prev.disabled = !stepChange(rows, at, -1);
    next.disabled = !stepChange(rows, at, 1);
    counter.textContent = changeCounter(rows, at);
    renderList();
    showChanges(changes, row, cmp.visual, at, select);
    const highlight = () => {
      together.hold(200);
      // A change marked on one side only (words added, or removed) brings the
      // other side to the same height of its page: both panes show the same place.
      const ya = sideA.highlight(pos.change);
      const yb = sideB.highlight(pos.change);
      if (ya === null && yb !== null && pos.change !== null) sideA.scrollToPoint(yb);
      else if (yb === null && ya !== null && pos.change !== null) sideB.scrollToPoint(ya);
    };
    if (shownRow !== pos.row) {
      shownRow = pos.row;
      void Promise.all([sideA.show(row, ZOOMS[zoom]), sideB.show(row, ZOOMS[zoom])]).then(() => {
        if (at === pos) highlight();
        return refreshOverlay(row);
      });
    }
    highlight();
  };

  function setZoom(step: 1 | -1): void {
    zoom = Math.max(0, Math.min(ZOOMS.length - 1, zoom + step));
    zoomOut.disabled = zoom === 0;
    zoomIn.disabled = zoom === ZOOMS.length - 1;
    redraw();
  }

  // Drawn again for a new zoom or a new window size.
  function redraw(): void {
    shownRow = -1;
    if (at) select(at);
  }

  function go(dir: 1 | -1): void {
    const to = stepChange(rows, at, dir);
    if (to) select(to);
  }

  only.addEventListener('change', renderList);
  pixels.addEventListener('change', () => at && void refreshOverlay(rows[at.row]));

  const body = h(
    'div',
    { class: 'cmp-results-body' },
    h(
      'div',
      { class: 'cmp-bar', 'data-testid': 'cmp-bar' },
      h('span', { class: `cmp-summary ${summary.total ? '' : 'none'}`, 'data-testid': 'cmp-summary' }, summary.line),
      h('div', { class: 'cmp-nav' }, prev, counter, next),
      h('div', { class: 'cmp-nav' }, zoomOut, zoomIn),
      h('label', { class: 'check', 'data-testid': 'check' }, only, h('span', null, 'Only pages with differences')),
      h('label', { class: 'check', 'data-testid': 'check', title: 'Marks in pink every spot where the revised page looks different' }, pixels, h('span', null, 'Show pixel differences')),
    ),
    h(
      'div',
      { class: 'cmp-main' },
      list,
      h('div', { class: 'cmp-work' }, h('div', { class: 'cmp-pages' }, sideA.el, sideB.el), changes),
    ),
  );
  body.addEventListener('keydown', (e) => onResultsKey(e, list, rows, go, select));

  const closed = showModal({
    title: titleOf(cmp.a.state.name, cmp.b.state.name),
    className: 'cmp-results',
      testid: 'cmp-results',
    body,
    buttons: [
      { label: 'Save report…', value: 'report' },
      { label: 'Close', value: 'cancel', kind: 'primary' },
    ],
    // The report is saved from the open window, which stays open.
    validate: async () => {
      // Opening the report closes this window first, if it is still open.
      const close = () => body.isConnected && body.closest('.modal')?.querySelector<HTMLElement>('button[data-value="cancel"]')?.click();
      await saveReport(ed, cmp, summary.line, close);
      return false;
    },
  });
  // The window is in the page now: the panes have their widths.
  zoomOut.disabled = true;
  if (at) select(at);
  else counter.textContent = changeCounter(rows, null);
  const resized = debounce(redraw, 200);
  window.addEventListener('resize', resized);
  try {
    await closed;
  } finally {
    resized.cancel();
    window.removeEventListener('resize', resized);
  }
}

/**
 * The two panes scroll together, each in proportion to its own height; not
 * while held (a change is being brought into view on each side), nor for the
 * echo of a scroll made here.
 */
function scrollTogether(a: HTMLElement, b: HTMLElement): { hold(ms: number): void } {
  let quietUntil = 0;
  let echo: HTMLElement | null = null;
  const follow = (from: HTMLElement, to: HTMLElement) =>
    from.addEventListener('scroll', () => {
      if (echo === from) return void (echo = null);
      if (performance.now() < quietUntil) return;
      const range = from.scrollHeight - from.clientHeight;
      const other = to.scrollHeight - to.clientHeight;
      if (range <= 0 || other <= 0) return;
      const top = (from.scrollTop / range) * other;
      if (Math.abs(to.scrollTop - top) < 1) return;
      echo = to;
      to.scrollTop = top;
    });
  follow(a, b);
  follow(b, a);
  return { hold: (ms) => (quietUntil = performance.now() + ms) };
}

/** The list of page pairs (`only` those with differences, and the current one), the current one in view. */
function showPairs(list: HTMLElement, rows: PairRow[], only: boolean, at: Position | null, select: (pos: Position) => void): void {
  list.replaceChildren(
    ...rows
      .filter((r) => !only || r.status !== 'same' || r.index === at?.row)
      .map((r) => {
        const item = h(
          'button',
          {
            type: 'button',
            class: `cmp-pair ${r.status} ${r.index === at?.row ? 'current' : ''}`,
            'data-testid': 'cmp-pair',
            role: 'option',
            'aria-selected': String(r.index === at?.row),
            dataset: { row: String(r.index) },
            tabindex: '-1',
          },
          h('span', { class: 'cmp-pair-title', 'data-testid': 'cmp-pair-title' }, rowTitle(r)),
          h('span', { class: 'cmp-pair-detail' }, rowDetail(r)),
        );
        item.addEventListener('click', () => select({ row: r.index, change: r.changes.length ? 0 : null }));
        return item;
      }),
  );
  if (!list.childElementCount) list.append(h('div', { class: 'hint cmp-empty' }, 'No page has differences.'));
  list.querySelector<HTMLElement>('.cmp-pair.current')?.scrollIntoView({ block: 'nearest' });
}

/** The list of a pair's changes, the current one in view; `visual`, the pages were compared by their looks too. */
function showChanges(changes: HTMLElement, row: PairRow, visual: boolean, at: Position | null, select: (pos: Position) => void): void {
  if (!row.changes.length) {
    changes.replaceChildren(
      h('div', { class: 'hint cmp-empty' }, visual ? 'These pages have the same words and look alike.' : 'These pages have the same words.'),
    );
    return;
  }
  changes.replaceChildren(
    ...row.changes.map((c, i) => {
      const item = h(
        'button',
        { type: 'button', class: `cmp-change k-${c.kind} ${at?.change === i ? 'current' : ''}`, 'data-testid': 'cmp-change', dataset: { change: String(i) } },
        h('span', { class: 'cmp-kind' }, kindLabel(c.kind)),
        h('span', { class: 'cmp-change-text' }, describeChange(c)),
      );
      item.addEventListener('click', () => select({ row: row.index, change: i }));
      return item;
    }),
  );
  changes.querySelector<HTMLElement>('.cmp-change.current')?.scrollIntoView({ block: 'nearest' });
}

/** The results' keys: N and P step through the changes, the arrows through the list of pairs. */
function onResultsKey(e: KeyboardEvent, list: HTMLElement, rows: PairRow[], go: (dir: 1 | -1) => void, select: (pos: Position) => void): void {
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  const k = e.key.toLowerCase();
  if (k === 'n' || k === 'p') {
    e.preventDefault();
    go(k === 'n' ? 1 : -1);
  } else if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && list.contains(e.target as Node)) {
    e.preventDefault();
    const items = [...list.querySelectorAll<HTMLElement>('.cmp-pair')];
    const i = items.findIndex((el) => el.classList.contains('current'));
    const to = items[Math.max(0, Math.min(items.length - 1, i + (e.key === 'ArrowDown' ? 1 : -1)))];
    if (to) {
      const r = rows[Number(to.dataset.row)];
      select({ row: r.index, change: r.changes.length ? 0 : null });
      list.querySelector<HTMLElement>('.cmp-pair.current')?.focus();
    }
  }
}
