import { describe, expect, it } from 'vitest';
import type { TextSegment } from '../../api';
import { MarkStore } from './marks';
import {
  applyOptions,
  clipToPage,
  describeAnalysis,
  describeApplyResult,
  describeRemoved,
  findQuery,
  hiddenSummary,
  hitsToMarks,
  markArgs,
  PRESETS,
  sanitizeOptions,
  selectionOnPage,
  type ApplyResult,
  type FindInput,
  type HiddenInfo,
} from './requests';

const find = (over: Partial<FindInput>): FindInput => ({
  text: '',
  matchCase: false,
  wholeWord: false,
  presets: [],
  pattern: '',
  pages: null,
  ...over,
});

describe('the find query', () => {
  it('lists the presets the engine knows, in its order', () => {
    expect(PRESETS.map((p) => p.name)).toEqual(['email', 'phone', 'card', 'url']);
  });

  it.each<[string, Partial<FindInput>, unknown]>([
    [
      'plain text, untrimmed, with its flags',
      { text: ' John Smith', matchCase: true, wholeWord: true },
      { text: ' John Smith', pattern: null, presets: [], matchCase: true, wholeWord: true, pages: null },
    ],
    [
      'presets in the engine order, once each; blank text is no text',
      { text: '   ', presets: ['url', 'email', 'url'] },
      { text: null, pattern: null, presets: ['email', 'url'], matchCase: false, wholeWord: false, pages: null },
    ],
    [
      'a pattern and some pages',
      { pattern: 'INV-\\d{6}', pages: [2, 0] },
      { text: null, pattern: 'INV-\\d{6}', presets: [], matchCase: false, wholeWord: false, pages: [2, 0] },
    ],
    ['nothing to look for', { text: ' ' }, 'Enter text to find, or choose a kind of information to look for.'],
    ['no pages', { text: 'a', pages: [] }, 'Choose the pages to look through.'],
  ])('%s', (_what, input, expected) => {
    expect(findQuery(find(input))).toEqual(expected);
  });

  it('takes the hits over as marks unchanged, and the store keeps one mark per place', () => {
    const hits = [
      { page: 0, rects: [{ x: 1, y: 2, w: 30, h: 9 }], text: 'a@b.org', source: 'search' },
      { page: 0, rects: [{ x: 1, y: 2, w: 30, h: 9 }], text: 'a@b.org', source: 'email' },
      { page: 1, rects: [null, { x: 5, y: 5, w: 10, h: 8 }], text: '555 123 4567', source: 'phone' },
      { page: 2, rects: [], text: 'lost', source: 'search' },
    ];
    const marks = hitsToMarks(hits);
    expect(marks[1]).toEqual({ page: 0, rects: hits[1].rects, text: 'a@b.org', source: 'email' });
    const store = new MarkStore();
    expect(store.add(marks).map((m) => [m.page, m.source, m.rects.length])).toEqual([
      [0, 'search', 1],
      [1, 'phone', 1],
    ]);
    expect(markArgs(store.all())).toEqual([
      { page: 0, rects: [{ x: 1, y: 2, w: 30, h: 9 }], text: 'a@b.org', source: 'search' },
      { page: 1, rects: [{ x: 5, y: 5, w: 10, h: 8 }], text: '555 123 4567', source: 'phone' },
    ]);
  });
});

describe('marks from the text selection', () => {
  const seg = (text: string, start: number, y: number): TextSegment => ({ text, start, x: 10, y, w: 100, h: 10, eol: true });
  const page1 = [seg('Dear John Smith,', 0, 10), seg('your account 1234', 17, 30), seg('is closed.', 35, 50)];

  it.each<[string, { anchor: [number, number, number]; focus: [number, number, number] }, number, [number, number][], string]>([
    ['a word inside a line', { anchor: [1, 0, 5], focus: [1, 0, 9] }, 1, [[5, 9]], 'John'],
    ['backwards over two lines', { anchor: [1, 1, 4], focus: [1, 0, 10] }, 1, [[10, 16], [17, 21]], 'Smith, your'],
    ['from an earlier page: the page from its start', { anchor: [0, 3, 2], focus: [1, 0, 4] }, 1, [[0, 4]], 'Dear'],
    ['on to a later page: the page to its end', { anchor: [1, 2, 3], focus: [2, 0, 1] }, 1, [[38, 45]], 'closed.'],
    ['a page outside the selection', { anchor: [2, 0, 0], focus: [2, 0, 3] }, 1, [], ''],
    ['offsets beyond a segment are cut', { anchor: [1, 2, 0], focus: [1, 2, 99] }, 1, [[35, 45]], 'is closed.'],
  ])('%s', (_what, sel, page, ranges, text) => {
    const pos = ([p, s, o]: [number, number, number]) => ({ page: p, seg: s, offset: o });
    expect(selectionOnPage({ anchor: pos(sel.anchor), focus: pos(sel.focus) }, page, page1)).toEqual({ ranges, text });
  });

  it('counts characters, not UTF-16 units', () => {
    const s = seg('a😀b cd', 7, 0);
    expect(selectionOnPage({ anchor: { page: 0, seg: 0, offset: 2 }, focus: { page: 0, seg: 0, offset: 3 } }, 0, [s]).ranges).toEqual([[9, 10]]);
  });
});

describe('areas drawn by hand', () => {
  it.each([
    [{ x: 10, y: 20, w: 100, h: 30 }, { x: 10, y: 20, w: 100, h: 30 }],
    [{ x: 550, y: 780, w: 100, h: 30 }, { x: 550, y: 780, w: 62, h: 12 }],
    [{ x: -5, y: 10, w: 20, h: 5 }, { x: 0, y: 10, w: 15, h: 5 }],
    [{ x: 700, y: 10, w: 20, h: 5 }, null],
  ])('%o on a letter page is %o', (rect, clipped) => {
    expect(clipToPage(rect, [612, 792])).toEqual(clipped);
  });
});

describe('applying', () => {
  const base = { fill: '#000000', label: '', rasterize: false, dpi: 200, touchedPaths: false };
  it.each<[string, Partial<typeof base>, number[], unknown]>([
    ['the defaults: a black box only', {}, [0, 3], { fill: '#000000' }],
    ['a colour without its hash, a label', { fill: 'FF8800', label: '  REDACTED ' }, [0], { fill: '#ff8800', overlayText: 'REDACTED' }],
    [
      'pictures of the marked pages, at a resolution, and drawings that touch',
      { rasterize: true, dpi: 300, touchedPaths: true },
      [4, 1, 4],
      { fill: '#000000', rasterize: [1, 4], rasterDpi: 300, touchedPaths: true },
    ],
    ['a colour that is not one falls back to black', { fill: 'red' }, [0], { fill: '#000000' }],
  ])('%s', (_what, input, pages, expected) => {
    expect(applyOptions({ ...base, ...input }, pages)).toEqual(expected);
  });

  it('tells what the analysis found, page by page', () => {
    expect(
      describeAnalysis([
        { page: 0, reasons: ['content'] },
        { page: 3, reasons: ['text', 'image'] },
      ]),
    ).toEqual([
      'Page 1: its content cannot be cleaned piece by piece, so the whole page will become a picture of itself.',
      'Page 4: some lines of text will be removed whole, beyond the marked areas; some images will be removed whole, beyond the marked areas.',
    ]);
  });

  it('tells what the job did', () => {
    const result = (over: Partial<ApplyResult>): ApplyResult => ({
      state: {} as ApplyResult['state'],
      stats: { glyphs: 0, textOps: 0, imagesPainted: 0, imagesRemoved: 0, paths: 0 },
      annotations: 0,
      rasterized: [],
      forced: [],
      ...over,
    });
    expect(describeApplyResult(result({}), 1)).toBe('Redacted 1 page.');
    expect(describeApplyResult(result({ stats: { glyphs: 41, textOps: 0, imagesPainted: 1, imagesRemoved: 0, paths: 2 }, annotations: 2 }), 3)).toBe(
      'Redacted 3 pages: removed 41 characters, 1 image painted over, 2 drawings and 2 annotations.',
    );
    expect(describeApplyResult(result({ stats: { glyphs: 8, textOps: 0, imagesPainted: 0, imagesRemoved: 0, paths: 0 }, rasterized: [4], forced: [4] }), 1)).toBe(
      'Redacted 1 page: removed 8 characters. Page 5 became a picture (text was left under a mark on 5).',
    );
  });
});

describe('hidden information', () => {
  const info: HiddenInfo = { metadata: true, attachments: 2, scripts: 0, annotationAuthors: 1, hiddenLayers: 0 };

  it('summarises each kind', () => {
    expect(hiddenSummary(info, 'metadata')).toBe('present');
    expect(hiddenSummary(info, 'attachments')).toBe('2 items');
    expect(hiddenSummary(info, 'scripts')).toBe('none found');
    expect(hiddenSummary(info, 'annotationAuthors')).toBe('1 annotation');
  });

  it('names every kind in the options, the chosen ones true', () => {
    expect(sanitizeOptions(['scripts', 'metadata'])).toEqual({
      metadata: true,
      attachments: false,
      scripts: true,
      annotationAuthors: false,
      hiddenLayers: false,
    });
    expect(Object.values(sanitizeOptions([]))).toEqual([false, false, false, false, false]);
  });

  it('tells what was removed', () => {
    expect(describeRemoved(info)).toBe('Removed the metadata, 2 attachments and the authors of 1 annotation.');
    expect(describeRemoved({ metadata: false, attachments: 0, scripts: 1, annotationAuthors: 0, hiddenLayers: 0 })).toBe(
      'Removed 1 script or action.',
    );
    expect(describeRemoved({ metadata: false, attachments: 0, scripts: 0, annotationAuthors: 0, hiddenLayers: 0 })).toMatch(/^Nothing/);
  });
});
