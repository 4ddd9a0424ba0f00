import { describe, expect, it } from 'vitest';
import type { SearchHit } from '../api';
import { SearchState } from './search';

function hits(page: number, n: number): SearchHit[] {
  return Array.from({ length: n }, (_, index) => ({
    page,
    index,
    rects: [{ x: 0, y: index * 10, w: 5, h: 5 }],
    before: '',
    matched: 'x',
    after: '',
  }));
}

function started(fromPage = 5) {
  const s = new SearchState('x', { matchCase: false, wholeWord: false }, fromPage);
  // the engine scans from the reader's page and wraps round
  expect(s.apply({ type: 'hits', page: 7, hits: hits(7, 2) })).toBe(true);
  s.apply({ type: 'progress', done: 6, total: 10 });
  s.apply({ type: 'hits', page: 1, hits: hits(1, 1) });
  s.apply({ type: 'hits', page: 3, hits: hits(3, 3) });
  s.apply({ type: 'progress', done: 10, total: 10 });
  s.apply({ type: 'done', totalHits: 6, truncated: false });
  return s;
}

describe('SearchState', () => {
  it('makes the first hit ahead of the reader current and counts hits', () => {
    const s = started();
    expect(s.current).toEqual({ page: 7, index: 0 });
    expect(s.count()).toBe(6);
    expect(s.total).toBe(6);
    expect(s.finished).toBe(true);
    expect(s.scanned).toBe(10);
    expect(s.position()).toBe(5);
  });

  it('steps forwards and backwards in page order, wrapping round', () => {
    const s = started();
    expect(s.step(true)).toEqual({ page: 7, index: 1 });
    expect(s.step(true)).toEqual({ page: 1, index: 0 });
    expect(s.position()).toBe(1);
    expect(s.step(false)).toEqual({ page: 7, index: 1 });
    expect(s.step(false)).toEqual({ page: 7, index: 0 });
    expect(s.step(false)).toEqual({ page: 3, index: 2 });
  });

  it('jumps to the first hit from a page', () => {
    const s = started();
    expect(s.jumpFrom(2)).toEqual({ page: 3, index: 0 });
    expect(s.jumpFrom(8)).toEqual({ page: 1, index: 0 });
    expect(s.jumpFrom(3)).toEqual({ page: 3, index: 0 });
  });

  it('keeps the pages the engine could not search and says how many', () => {
    const s = new SearchState('x', { matchCase: false, wholeWord: false }, 0);
    expect(s.skippedNote()).toBeNull();
    s.apply({ type: 'skipped', page: 8, code: 'PAGE_TOO_COMPLEX' });
    expect(s.skippedNote()).toBe('1 page not searched');
    s.apply({ type: 'skipped', page: 3, code: 'PAGE_TOO_COMPLEX' });
    s.apply({ type: 'hits', page: 4, hits: hits(4, 1) });
    s.apply({ type: 'done', totalHits: 1, truncated: false });
    expect(s.skippedNote()).toBe('2 pages not searched');
    expect(s.skippedPages()).toBe('4, 9');
    expect(s.count()).toBe(1);
  });

  it('has no current hit and no steps without hits', () => {
    const s = new SearchState('zz', { matchCase: true, wholeWord: true }, 0);
    s.apply({ type: 'progress', done: 6, total: 6 });
    s.apply({ type: 'done', totalHits: 0, truncated: false });
    expect(s.current).toBeNull();
    expect(s.step(true)).toBeNull();
    expect(s.position()).toBe(0);
  });

  it('records failure and truncation', () => {
    const s = new SearchState('x', { matchCase: false, wholeWord: false }, 0);
    s.apply({ type: 'failed', code: 'DOCUMENT_NOT_FOUND' });
    expect(s.finished).toBe(true);
    expect(s.failed).toBe('DOCUMENT_NOT_FOUND');
    const t = new SearchState('x', { matchCase: false, wholeWord: false }, 0);
    t.apply({ type: 'hits', page: 0, hits: hits(0, 3) });
    t.apply({ type: 'done', totalHits: 10000, truncated: true });
    expect(t.truncated).toBe(true);
    expect(t.total).toBe(10000);
  });
});
