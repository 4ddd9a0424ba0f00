// The state of one search as its events arrive: hits per page, progress, the
// current hit, and moving to the next or previous hit in page order.

import type { SearchEvent, SearchHit } from '../api';

export interface SearchOptions {
  matchCase: boolean;
  wholeWord: boolean;
}

export interface HitRef {
  page: number;
  index: number;
}

export class SearchState {
  readonly hits = new Map<number, SearchHit[]>();
  /** Pages the engine could not search, with the code of why. */
  readonly skipped = new Map<number, string>();
  private sortedPages: number[] | null = [];
  total = 0;
  scanned = 0;
  pageCount = 0;
  finished = false;
  truncated = false;
  failed: string | null = null;
  current: HitRef | null = null;

  constructor(
    readonly query: string,
    readonly options: SearchOptions,
    readonly fromPage: number,
  ) {}

  /** Applies one event; answers whether the current hit changed. */
  apply(event: SearchEvent): boolean {
    switch (event.type) {
      case 'hits': {
        if (!event.hits.length) return false;
        const old = this.hits.get(event.page);
        if (old) this.total -= old.length;
        this.hits.set(event.page, event.hits);
        this.total += event.hits.length;
        this.sortedPages = null;
        // The scan starts at the reader's page and moves forwards, so the
        // first page with hits is the nearest one ahead.
        if (!this.current) {
          this.current = { page: event.page, index: 0 };
          return true;
        }
        return false;
      }
      case 'progress':
        this.scanned = event.done;
        this.pageCount = event.total;
        return false;
      case 'done':
        this.finished = true;
        this.truncated = event.truncated;
        this.total = event.totalHits;
        return false;
      case 'failed':
        this.finished = true;
        this.failed = event.code;
        return false;
      case 'skipped':
        this.skipped.set(event.page, event.code);
        return false;
    }
  }

  /** "1 page not searched" / "3 pages not searched", or null when every page was searched. */
  skippedNote(): string | null {
    const n = this.skipped.size;
    if (!n) return null;
    return `${n} ${n === 1 ? 'page' : 'pages'} not searched`;
  }

  /** The skipped pages, 1-based and ascending, as a list for a tooltip: "4, 9, 12". */
  skippedPages(): string {
    return [...this.skipped.keys()]
      .sort((a, b) => a - b)
      .map((p) => String(p + 1))
      .join(', ');
  }

  pages(): number[] {
    if (!this.sortedPages) this.sortedPages = [...this.hits.keys()].sort((a, b) => a - b);
    return this.sortedPages;
  }

  hit(ref: HitRef | null): SearchHit | null {
    if (!ref) return null;
    return this.hits.get(ref.page)?.[ref.index] ?? null;
  }

  /** Hits found so far (the engine's total once it is done). */
  count(): number {
    let n = 0;
    for (const list of this.hits.values()) n += list.length;
    return n;
  }

  /** 1-based position of the current hit among the hits found, in page order; 0 without one. */
  position(): number {
    const cur = this.current;
    if (!cur) return 0;
    let n = 0;
    for (const p of this.pages()) {
      if (p === cur.page) return n + cur.index + 1;
      n += this.hits.get(p)!.length;
    }
    return 0;
  }

  /** Moves to the next (or previous) hit in page order, wrapping round; from `page` when there is no current hit. */
  step(forward: boolean, page = this.fromPage): HitRef | null {
    const pages = this.pages();
    if (!pages.length) return null;
    const cur = this.current;
    if (cur) {
      const list = this.hits.get(cur.page)!;
      if (forward && cur.index + 1 < list.length) return (this.current = { page: cur.page, index: cur.index + 1 });
      if (!forward && cur.index > 0) return (this.current = { page: cur.page, index: cur.index - 1 });
    }
    const from = cur ? cur.page : page;
    let target: number;
    if (forward) {
      const after = pages.find((p) => (cur ? p > from : p >= from));
      target = after ?? pages[0];
    } else {
      const before = [...pages].reverse().find((p) => (cur ? p < from : p <= from));
      target = before ?? pages[pages.length - 1];
    }
    const index = forward ? 0 : this.hits.get(target)!.length - 1;
    return (this.current = { page: target, index });
  }

  /** Makes the first hit on or after `page` current (after the reader moved elsewhere). */
  jumpFrom(page: number): HitRef | null {
    this.current = null;
    return this.step(true, page);
  }
}
