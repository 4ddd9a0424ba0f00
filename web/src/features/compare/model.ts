// What a comparison answers and how the results window walks through it, kept
// free of the DOM: the arguments of the commands, the rows of page pairs with
// their changes, moving from one change to the next, and the texts shown.

import type { Area } from '../../api';
import { baseName, dirName, stripPdfExtension } from '../../logic/format';

/** The kinds the engine makes; other words are shown as they come. */
export type ChangeKind = 'changed' | 'deleted' | 'added' | 'pageDeleted' | 'pageAdded' | 'visual';

export interface Change {
  id: number;
  kind: ChangeKind | string;
  pageA: number | null;
  pageB: number | null;
  rectsA: Area[];
  rectsB: Area[];
  textA: string;
  textB: string;
}

export interface CompareResult {
  pagesA: number;
  pagesB: number;
  pairs: [number | null, number | null][];
  changes: Change[];
}

export type PairStatus = 'same' | 'changed' | 'inserted' | 'deleted';

/** One step of the page alignment with the changes found on it. */
export interface PairRow {
  index: number;
  pageA: number | null;
  pageB: number | null;
  status: PairStatus;
  changes: Change[];
}

/** Where the results window stands: a pair, and one of its changes or none. */
export interface Position {
  row: number;
  change: number | null;
}

// ---- Arguments ---------------------------------------------------------------

/** The arguments of the compare job, or why it cannot run. */
export function compareArgs(a: number, b: number, visual: boolean): { a: number; b: number; options: { visual: boolean } } | string {
  if (a === b) return 'Choose two different documents: the original and the revised version are the same document.';
  return { a, b, options: { visual } };
}

/** The report's texts, in the window's words. */
export function reportLabels(nameA: string, nameB: string, summary: string) {
  return {
    title: 'Comparison report',
    original: 'Original:',
    revised: 'Revised:',
    summary,
    page: 'page {n}',
    kinds: { ...KIND_LABELS },
    nameA,
    nameB,
  };
}

/** Beside the original: "<original> vs <revised> - comparison.pdf". */
export function suggestReportPath(pathA: string, nameA: string, nameB: string): string {
  const file = `${stripPdfExtension(nameA)} vs ${stripPdfExtension(nameB)} - comparison.pdf`;
  const dir = dirName(pathA);
  return dir ? `${dir}/${file}` : file;
}

/**
 * The line under the progress bar. The job first reads the words of every page
 * of both documents (`wordSteps` steps), then compares the images of the paired pages.
 */
export function progressText(done: number, total: number, wordSteps: number): string {
  if (total <= 0) return 'Starting…';
  if (done < wordSteps || total <= wordSteps) return `Reading the pages: ${Math.min(done, wordSteps)} of ${wordSteps}`;
  return `Comparing how the pages look: ${done - wordSteps} of ${total - wordSteps}`;
}

// ---- Rows ----------------------------------------------------------------------

const key = (a: number | null, b: number | null) => `${a ?? '-'}|${b ?? '-'}`;

/**
 * The page pairs in document order, each with its changes. A page-level change
 * names an anchor page on the other side, so it belongs to the pair that has its
 * own page alone; every other change to the pair of both its pages.
 */
export function pairRows(result: CompareResult): PairRow[] {
  const rows: PairRow[] = result.pairs.map(([pageA, pageB], index) => ({
    index,
    pageA,
    pageB,
    status: pageA === null ? 'inserted' : pageB === null ? 'deleted' : 'same',
    changes: [],
  }));
  const byKey = new Map(rows.map((r) => [key(r.pageA, r.pageB), r]));
  for (const c of result.changes) {
    const row =
      c.kind === 'pageDeleted'
        ? byKey.get(key(c.pageA, null))
        : c.kind === 'pageAdded'
          ? byKey.get(key(null, c.pageB))
          : byKey.get(key(c.pageA, c.pageB));
    // A change the alignment does not explain still shows, on a page of its own side.
    (row ?? rows.find((r) => (c.pageB !== null && r.pageB === c.pageB) || (c.pageA !== null && r.pageA === c.pageA)))?.changes.push(c);
  }
  for (const r of rows) if (r.status === 'same' && r.changes.length) r.status = 'changed';
  return rows;
}

// ---- Moving between changes ----------------------------------------------------

interface Stop {
  row: number;
  change: number;
}

function stops(rows: PairRow[]): Stop[] {
  const out: Stop[] = [];
  for (const r of rows) r.changes.forEach((_, change) => out.push({ row: r.index, change }));
  return out;
}

/** The next (dir 1) or previous (dir -1) change from a position; null past either end. */
export function stepChange(rows: PairRow[], at: Position | null, dir: 1 | -1): Position | null {
  const all = stops(rows);
  if (!all.length) return null;
  if (!at) return dir > 0 ? all[0] : all[all.length - 1];
  if (at.change !== null) {
    const i = all.findIndex((s) => s.row === at.row && s.change === at.change);
    if (i >= 0) return all[i + dir] ?? null;
  }
  // On a pair without a chosen change: forward starts with the pair's own first change.
  if (dir > 0) return all.find((s) => s.row >= at.row) ?? null;
  return [...all].reverse().find((s) => s.row < at.row) ?? null;
}

/** "3 of 7" for a chosen change, or the count alone. */
export function changeCounter(rows: PairRow[], at: Position | null): string {
  const all = stops(rows);
  if (!all.length) return 'No differences';
  const i = at && at.change !== null ? all.findIndex((s) => s.row === at.row && s.change === at.change) : -1;
  if (i < 0) return all.length === 1 ? '1 difference' : `${all.length} differences`;
  return `${i + 1} of ${all.length}`;
}

/** Where the window opens: the first change, or the first pair. */
export function firstPosition(rows: PairRow[]): Position | null {
  return stepChange(rows, null, 1) ?? (rows.length ? { row: 0, change: null } : null);
}

// ---- Texts --------------------------------------------------------------------

export const KIND_LABELS: Record<ChangeKind, string> = {
  changed: 'Text changed',
  deleted: 'Text removed',
  added: 'Text added',
  pageDeleted: 'Page removed',
  pageAdded: 'Page inserted',
  visual: 'Looks different',
};

export function kindLabel(kind: string): string {
  return (KIND_LABELS as Record<string, string>)[kind] ?? kind;
}

function plural(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}

export interface Summary {
  total: number;
  text: number;
  visual: number;
  inserted: number;
  removed: number;
  /** One sentence for the window and the report. */
  line: string;
}

export function summarise(result: CompareResult): Summary {
  let text = 0;
  let visual = 0;
  let inserted = 0;
  let removed = 0;
  for (const c of result.changes) {
    if (c.kind === 'visual') visual++;
    else if (c.kind === 'pageAdded') inserted++;
    else if (c.kind === 'pageDeleted') removed++;
    else text++;
  }
  const total = result.changes.length;
  const parts = [
    text && plural(text, 'text change'),
    inserted && plural(inserted, 'inserted page'),
    removed && plural(removed, 'removed page'),
    visual && plural(visual, 'area that looks different', 'areas that look different'),
  ].filter(Boolean);
  const line = total ? `${plural(total, 'difference')}: ${parts.join(', ')}` : 'No differences found';
  return { total, text, visual, inserted, removed, line };
}

export function shorten(text: string, limit = 80): string {
  const t = text.replace(/\s+/g, ' ').trim();
  return t.length > limit ? `${t.slice(0, limit - 1).trimEnd()}…` : t;
}

/** What a change says in the list: the words on each side. */
export function describeChange(c: Change): string {
  switch (c.kind) {
    case 'changed':
      return `“${shorten(c.textA, 60)}” → “${shorten(c.textB, 60)}”`;
    case 'deleted':
    case 'pageDeleted':
      return c.textA ? `“${shorten(c.textA)}”` : 'A page without text';
    case 'added':
    case 'pageAdded':
      return c.textB ? `“${shorten(c.textB)}”` : 'A page without text';
    case 'visual':
      return 'A picture, drawing or layout differs here';
    default:
      return shorten([c.textA, c.textB].filter(Boolean).join(' → '));
  }
}

const pageNo = (p: number | null) => (p === null ? '' : String(p + 1));

/** The pair's line in the list of pages. */
export function rowTitle(r: PairRow): string {
  if (r.status === 'inserted') return `Page ${pageNo(r.pageB)} inserted`;
  if (r.status === 'deleted') return `Page ${pageNo(r.pageA)} removed`;
  return r.pageA === r.pageB ? `Page ${pageNo(r.pageA)}` : `Page ${pageNo(r.pageA)} → ${pageNo(r.pageB)}`;
}

export function rowDetail(r: PairRow): string {
  if (r.status === 'inserted') return 'Only in the revised version';
  if (r.status === 'deleted') return 'Only in the original';
  const n = r.changes.length;
  return n ? plural(n, 'difference') : 'No differences';
}

/** The two documents named for the window's title. */
export function titleOf(nameA: string, nameB: string): string {
  return `Compare “${baseName(nameA)}” with “${baseName(nameB)}”`;
}

/** The rectangles of a side of a pair, to outline over that side's page. */
export function sideMarks(r: PairRow, side: 'a' | 'b'): { rect: Area; change: number; kind: string }[] {
  const out: { rect: Area; change: number; kind: string }[] = [];
  r.changes.forEach((c, change) => {
    for (const rect of side === 'a' ? c.rectsA : c.rectsB) if (rect.w > 0 && rect.h > 0) out.push({ rect, change, kind: c.kind });
  });
  return out;
}

/** The scale at which a page of `width` points fills `box` pixels across, within sane bounds. */
export function fitScale(width: number, box: number): number {
  if (!(width > 0) || !(box > 0)) return 1;
  return Math.min(4, Math.max(0.2, box / width));
}
