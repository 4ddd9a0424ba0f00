// The redaction marks of one document, kept by the window until they are
// applied. A mark is an area of one page (one or more rectangles in page
// points, top-left origin, as the page is displayed) with the text it covers
// and where it came from. Marks are tied to the page layout they were made
// on: when pages are added, removed, moved, turned or resized, the marks no
// longer cover what the person chose, so they are dropped.

import type { Area } from '../../api';

export interface RedactMark {
  id: number;
  page: number;
  rects: Area[];
  /** The text under the mark, when it came from text. */
  text: string | null;
  /** "selection", "area", "search", "pattern" or a preset name ("email", …). */
  source: string;
}

export interface NewMark {
  page: number;
  rects: readonly (Area | null)[];
  text?: string | null;
  source: string;
}

/** What the store needs of a document's state to notice page changes. */
export interface LayoutState {
  revision: number;
  pageCount: number;
  pageSizes: readonly (readonly [number, number])[];
  canRedo: boolean;
  undoLabel: string | null;
  redoLabel: string | null;
}

/** History steps that add, remove, move, turn or reshape pages. */
const PAGE_STEPS = new Set([
  'crop_pages',
  'delete_pages',
  'duplicate_pages',
  'insert_blank_page',
  'insert_pages',
  'reorder_pages',
  'resize_pages',
  'rotate_pages',
]);

export function usableRect(r: Area | null | undefined): r is Area {
  return (
    !!r &&
    [r.x, r.y, r.w, r.h].every((v) => typeof v === 'number' && Number.isFinite(v)) &&
    r.w > 0 &&
    r.h > 0
  );
}

// Two marks are the same when they cover the same rectangles to a hundredth of a point.
function identity(page: number, rects: readonly Area[]): string {
  const q = (v: number) => Math.round(v * 100);
  return `${page}|${rects.map((r) => `${q(r.x)},${q(r.y)},${q(r.w)},${q(r.h)}`).join(';')}`;
}

/**
 * Whether the pages may have changed between two states of a document: the
 * page count or a page size differs, or the step just done or undone is one
 * that rearranges pages. (An edit empties the redo stack, so without redo the
 * step is the one on top of undo; with redo it was either.)
 */
export function pagesChanged(prev: LayoutState, next: LayoutState): boolean {
  if (next.revision === prev.revision) return false;
  if (next.pageCount !== prev.pageCount) return true;
  for (let i = 0; i < next.pageCount; i++) {
    const a = prev.pageSizes[i];
    const b = next.pageSizes[i];
    if (!a || !b || Math.abs(a[0] - b[0]) > 0.01 || Math.abs(a[1] - b[1]) > 0.01) return true;
  }
  const steps = next.canRedo ? [next.undoLabel, next.redoLabel] : [next.undoLabel];
  return steps.some((label) => label !== null && PAGE_STEPS.has(label));
}

function inside(r: Area, x: number, y: number): boolean {
  return x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h;
}

export class MarkStore {
  private marks: RedactMark[] = [];
  private keys = new Set<string>();
  private nextId = 1;
  private layout: LayoutState | null;

  constructor(layout: LayoutState | null = null) {
    this.layout = layout;
  }

  get size(): number {
    return this.marks.length;
  }

  /**
   * Adds marks, leaving out rectangles without area, marks left without
   * rectangles and marks already present. Answers the marks added.
   */
  add(list: readonly NewMark[]): RedactMark[] {
    const added: RedactMark[] = [];
    for (const m of list) {
      if (!Number.isInteger(m.page) || m.page < 0) continue;
      const rects = m.rects.filter(usableRect).map((r) => ({ x: r.x, y: r.y, w: r.w, h: r.h }));
      if (!rects.length) continue;
      const key = identity(m.page, rects);
      if (this.keys.has(key)) continue;
      this.keys.add(key);
      const mark: RedactMark = { id: this.nextId++, page: m.page, rects, text: m.text?.trim() || null, source: m.source };
      this.marks.push(mark);
      added.push(mark);
    }
    return added;
  }

  remove(id: number): boolean {
    const at = this.marks.findIndex((m) => m.id === id);
    if (at < 0) return false;
    this.keys.delete(identity(this.marks[at].page, this.marks[at].rects));
    this.marks.splice(at, 1);
    return true;
  }

  /** Removes every mark; answers how many there were. */
  clear(): number {
    const n = this.marks.length;
    this.marks = [];
    this.keys.clear();
    return n;
  }

  forPage(page: number): RedactMark[] {
    return this.marks.filter((m) => m.page === page);
  }

  /** The marks of a page that cover a point. */
  at(page: number, x: number, y: number): RedactMark[] {
    return this.forPage(page).filter((m) => m.rects.some((r) => inside(r, x, y)));
  }

  /** Every mark in reading order: by page, then from the top, then from the left. */
  all(): RedactMark[] {
    const top = (m: RedactMark) => Math.min(...m.rects.map((r) => r.y));
    const left = (m: RedactMark) => Math.min(...m.rects.map((r) => r.x));
    return [...this.marks].sort((a, b) => a.page - b.page || top(a) - top(b) || left(a) - left(b) || a.id - b.id);
  }

  /** The pages that hold marks, ascending. */
  pages(): number[] {
    return [...new Set(this.marks.map((m) => m.page))].sort((a, b) => a - b);
  }

  /**
   * Takes the document's latest state; drops every mark when its pages may
   * have changed since the last state seen. Answers how many marks were dropped.
   */
  sync(state: LayoutState): number {
    const prev = this.layout;
    this.layout = {
      revision: state.revision,
      pageCount: state.pageCount,
      pageSizes: state.pageSizes.map((s) => [s[0], s[1]] as const),
      canRedo: state.canRedo,
      undoLabel: state.undoLabel,
      redoLabel: state.redoLabel,
    };
    if (!prev || !this.marks.length || !pagesChanged(prev, state)) return 0;
    return this.clear();
  }
}
