// Ctrl+F: incremental search over the engine's search events, with match
// case, whole word, next/previous, progress, and the running search cancelled
// whenever the query or its options change.

import { api, type SearchEvent } from '../api';
import { channel, type QvChannel } from '../bridge';
import { describeError } from '../logic/errors';
import { SearchState } from '../logic/search';
import { debounce, h, svgIcon } from './dom';
import { I } from './icons';
import type { Viewer } from './viewer';

export class SearchBar {
  readonly el: HTMLElement;
  private readonly input: HTMLInputElement;
  private readonly count: HTMLElement;
  private readonly bar: HTMLElement;
  private readonly caseBtn: HTMLButtonElement;
  private readonly wordBtn: HTMLButtonElement;
  private state: SearchState | null = null;
  private searchId: number | null = null;
  private chan: QvChannel | null = null;
  private run = 0;
  private matchCase = false;
  private wholeWord = false;

  constructor(
    private readonly docId: () => number,
    private readonly viewer: Viewer,
  ) {
    this.input = h('input', {
      type: 'search',
      class: 'search-input',
      'data-testid': 'search-input',
      placeholder: 'Find in document',
      'aria-label': 'Find in document',
      spellcheck: false,
    });
    const toggle = (icon: string, title: string, on: () => boolean, set: (v: boolean) => void) => {
      const b = h('button', { type: 'button', class: 'icon-btn toggle', title, 'aria-pressed': 'false' });
      b.append(svgIcon(icon));
      b.addEventListener('click', () => {
        set(!on());
        b.setAttribute('aria-pressed', String(on()));
        b.classList.toggle('on', on());
        this.start();
        this.input.focus();
      });
      return b;
    };
    this.caseBtn = toggle(I.caseSensitive, 'Match case', () => this.matchCase, (v) => (this.matchCase = v));
    this.wordBtn = toggle(I.wholeWord, 'Whole words', () => this.wholeWord, (v) => (this.wholeWord = v));
    this.count = h('span', { class: 'search-count', 'data-testid': 'search-count', 'aria-live': 'polite' });
    this.bar = h('div', { class: 'search-progress-fill' });
    const btn = (icon: string, title: string, fn: () => void) => {
      const b = h('button', { type: 'button', class: 'icon-btn', title });
      b.append(svgIcon(icon));
      b.addEventListener('click', fn);
      return b;
    };
    this.el = h(
      'div',
      { class: 'searchbar', hidden: true, role: 'search' },
      h('div', { class: 'search-row' }, this.input, this.caseBtn, this.wordBtn, this.count,
        btn(I.up, 'Previous match (Shift+Enter)', () => this.step(false)),
        btn(I.down, 'Next match (Enter)', () => this.step(true)),
        btn(I.close, 'Close (Escape)', () => this.close())),
      h('div', { class: 'search-progress' }, this.bar),
    );
    const restart = debounce(() => this.start(), 220);
    this.input.addEventListener('input', () => {
      // Typing withdraws the search of the previous query at once.
      this.cancel();
      if (this.input.value.trim()) {
        this.count.textContent = '…';
        restart();
      } else {
        restart.cancel();
        this.reset();
      }
    });
    this.input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        this.step(!e.shiftKey);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        this.close();
      }
    });
  }

  get isOpen(): boolean {
    return !this.el.hidden;
  }

  open(): void {
    this.el.hidden = false;
    this.input.focus();
    this.input.select();
  }

  close(): void {
    this.el.hidden = true;
    this.cancel();
    this.reset();
    this.viewer.el.focus({ preventScroll: true });
  }

  /** After an edit: hits point at old content, so the search runs again. */
  refresh(): void {
    if (this.isOpen && this.input.value.trim()) this.start();
    else this.reset();
  }

  private reset(): void {
    this.state = null;
    this.viewer.setSearch(null);
    this.count.textContent = '';
    this.count.removeAttribute('title');
    this.bar.style.width = '0';
    this.el.classList.remove('running', 'none');
  }

  private cancel(): void {
    this.run++;
    if (this.searchId !== null) void api.searchCancel(this.searchId).catch(() => null);
    this.searchId = null;
    this.chan?.close();
    this.chan = null;
  }

  private async start(): Promise<void> {
    this.cancel();
    const query = this.input.value;
    if (!query.trim()) {
      this.reset();
      return;
    }
    const run = this.run;
    const state = new SearchState(query, { matchCase: this.matchCase, wholeWord: this.wholeWord }, this.viewer.current);
    this.state = state;
    this.viewer.setSearch(state);
    this.el.classList.add('running');
    this.el.classList.remove('none');
    this.count.textContent = '…';
    this.bar.style.width = '0';
    const chan = channel((ev) => {
      if (run !== this.run) return;
      this.onEvent(state, ev as SearchEvent);
    });
    this.chan = chan;
    try {
      const id = await api.searchStart(this.docId(), query, state.options, state.fromPage, chan);
      if (run !== this.run) {
        void api.searchCancel(id).catch(() => null);
        return;
      }
      this.searchId = id;
    } catch (err) {
      if (run === this.run) {
        this.el.classList.remove('running');
        this.count.textContent = describeError(err).text;
      }
    }
  }

  private onEvent(state: SearchState, ev: SearchEvent): void {
    const moved = state.apply(ev);
    if (ev.type === 'progress') {
      this.bar.style.width = `${ev.total ? (100 * ev.done) / ev.total : 100}%`;
    }
    if (ev.type === 'done' || ev.type === 'failed') {
      this.el.classList.remove('running');
      this.chan?.close();
      this.chan = null;
      this.searchId = null;
    }
    if (moved) this.revealCurrent();
    else if (ev.type === 'hits') this.viewer.drawMarks();
    this.showCount();
  }

  private showCount(): void {
    const s = this.state;
    if (!s) return;
    if (s.failed) {
      this.count.textContent = describeError({ code: s.failed, message: s.failed }).text;
      return;
    }
    const n = s.count();
    const none = s.finished && n === 0;
    this.el.classList.toggle('none', none);
    let text: string;
    if (none) text = 'No matches';
    else if (!n) text = '…';
    else text = `${s.position()} of ${s.truncated ? `${n}+` : n}${s.finished ? '' : '…'}`;
    // Pages whose text could not be read were not searched: having no hits
    // there says nothing, so the count says so.
    const note = s.skippedNote();
    this.count.textContent = note ? `${text} · ${note}` : text;
    if (note) {
      const [code] = s.skipped.values();
      this.count.title = `Not searched: page ${s.skippedPages()}. ${describeError({ code, message: code }).text}`;
    } else {
      this.count.removeAttribute('title');
    }
  }

  private revealCurrent(): void {
    const s = this.state;
    const hit = s?.hit(s.current);
    if (!hit) return;
    const r = hit.rects[0];
    if (r) this.viewer.reveal(hit.page, r);
    else this.viewer.goToPage(hit.page);
    this.viewer.drawMarks();
    this.showCount();
  }

  step(forward: boolean): void {
    const s = this.state;
    if (!s) {
      if (this.input.value.trim()) void this.start();
      return;
    }
    // After the reader moved far from the current hit, continue from where they are.
    const cur = s.current;
    if (cur && Math.abs(cur.page - this.viewer.current) > 1) s.current = null;
    s.step(forward, this.viewer.current);
    this.revealCurrent();
  }
}
