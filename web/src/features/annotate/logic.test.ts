import { describe, expect, it } from 'vitest';
import {
  canEdit,
  clearPaper,
  commentRows,
  inkBounds,
  kindLabel,
  markedText,
  markupSpecs,
  mergeLineRects,
  normalColor,
  noteDate,
  placeBox,
  signatureSize,
  sortSignatures,
  textBoxSize,
  updateSpec,
  type SignatureEntry,
} from './logic';
import { annotationInfo } from './test-annotation';

describe('mergeLineRects', () => {
  it.each([
    ['pieces of one line join', [{ x: 10, y: 100, w: 40, h: 12 }, { x: 52, y: 100, w: 30, h: 12 }], [{ x: 10, y: 100, w: 72, h: 12 }]],
    [
      'the next line starts a new box',
      [{ x: 10, y: 100, w: 40, h: 12 }, { x: 10, y: 114, w: 60, h: 12 }],
      [{ x: 10, y: 100, w: 40, h: 12 }, { x: 10, y: 114, w: 60, h: 12 }],
    ],
    [
      'a far column on the same line stays apart',
      [{ x: 10, y: 100, w: 40, h: 12 }, { x: 300, y: 100, w: 40, h: 12 }],
      [{ x: 10, y: 100, w: 40, h: 12 }, { x: 300, y: 100, w: 40, h: 12 }],
    ],
    ['empty and broken boxes are dropped', [{ x: 1, y: 1, w: 0, h: 5 }, { x: 1, y: 1, w: NaN, h: 5 }, { x: 5, y: 5, w: 5, h: 5 }], [{ x: 5, y: 5, w: 5, h: 5 }]],
  ])('%s', (_name, input, expected) => {
    expect(mergeLineRects(input)).toEqual(expected);
  });

  it('does not change its input', () => {
    const input = [{ x: 10, y: 100, w: 40, h: 12 }, { x: 52, y: 101, w: 30, h: 12 }];
    mergeLineRects(input);
    expect(input[0]).toEqual({ x: 10, y: 100, w: 40, h: 12 });
  });
});

describe('markupSpecs', () => {
  it('makes one add per page in page order, with the comment only when written', () => {
    const areas = new Map([
      [3, [{ x: 1, y: 2, w: 3, h: 4 }]],
      [1, [{ x: 5, y: 6, w: 7, h: 8 }]],
      [2, []],
    ]);
    expect(markupSpecs(areas, 'underline', '#2563eb', '  ')).toEqual([
      { page: 1, spec: { kind: 'underline', quads: [{ x: 5, y: 6, w: 7, h: 8 }], color: '#2563eb' } },
      { page: 3, spec: { kind: 'underline', quads: [{ x: 1, y: 2, w: 3, h: 4 }], color: '#2563eb' } },
    ]);
    expect(markupSpecs(areas, 'highlight', '#ffd400', 'check')[0].spec.contents).toBe('check');
    expect(markupSpecs(new Map(), 'highlight', '#ffd400')).toEqual([]);
  });
});

describe('placement', () => {
  it.each([
    ['inside the page', [100, 100, 24, 24], { x: 100, y: 100, w: 24, h: 24 }],
    ['pushed back from the right and bottom edges', [600, 780, 24, 24], { x: 588, y: 768, w: 24, h: 24 }],
    ['kept off negative coordinates', [-5, -5, 24, 24], { x: 0, y: 0, w: 24, h: 24 }],
    ['shrunk to the page', [0, 0, 1000, 50], { x: 0, y: 0, w: 612, h: 50 }],
  ])('%s', (_name, [x, y, w, hh], expected) => {
    expect(placeBox(x, y, w, hh, [612, 792])).toEqual(expected);
  });

  it('sizes text boxes to their text within limits', () => {
    expect(textBoxSize('Hi', 12)).toEqual({ w: 60, h: 25 });
    const two = textBoxSize('First line\nSecond line', 10);
    expect(two.h).toBe(Math.round(2 * 12.5 + 10));
    expect(textBoxSize('x'.repeat(500), 12).w).toBe(400);
    expect(textBoxSize('x'.repeat(500), 12).h).toBeGreaterThan(100);
  });

  it.each([
    [600, 200, { w: 150, h: 50 }],
    [200, 200, { w: 60, h: 60 }],
    [0, 10, { w: 150, h: 60 }],
  ])('a %i×%i signature takes %o', (w, hh, expected) => {
    expect(signatureSize(w, hh)).toEqual(expected);
  });
});

describe('colours and labels', () => {
  it.each([
    ['#FF8000', '#ff8000'],
    [' ff8000 ', '#ff8000'],
    ['#fff', null],
    ['#gg0000', null],
    ['', null],
    [null, null],
  ])('normalColor(%j) is %j', (text, expected) => {
    expect(normalColor(text)).toBe(expected);
  });

  it.each([
    [{ kind: 'stamp', image: true, subtype: 'Stamp' }, 'Image stamp'],
    [{ kind: 'stamp', image: false, subtype: 'Stamp' }, 'Stamp'],
    [{ kind: 'other', image: false, subtype: 'Polygon' }, 'Polygon'],
    [{ kind: 'freetext', image: false, subtype: 'FreeText' }, 'Text box'],
  ] as const)('%o reads as %s', (a, label) => {
    expect(kindLabel(a)).toBe(label);
  });

  it.each([
    [{ id: '3 0', editable: true, kind: 'note' }, true],
    [{ id: '', editable: false, kind: 'note' }, false],
    [{ id: '3 0', editable: false, kind: 'other' }, false],
  ] as const)('canEdit(%o) is %s', (a, expected) => {
    expect(canEdit(a)).toBe(expected);
  });
});

describe('the Comments list', () => {
  it('orders by page, then from the top, and keeps what each row needs', () => {
    const list = [
      annotationInfo({ id: '9 0', page: 1, rect: { x: 0, y: 50, w: 5, h: 5 }, contents: 'second\npage', author: ' Ann ' }),
      annotationInfo({ id: '', page: 0, rect: { x: 0, y: 300, w: 5, h: 5 }, kind: 'highlight', editable: false, color: null }),
      annotationInfo({ id: '7 0', page: 0, rect: { x: 0, y: 20, w: 5, h: 5 }, kind: 'other', subtype: 'Polygon', editable: false }),
    ];
    const rows = commentRows(list);
    expect(rows.map((r) => [r.page, r.type, r.index, r.editable, r.deletable])).toEqual([
      [0, 'Polygon', 2, false, true],
      [0, 'Highlight', 1, false, false],
      [1, 'Note', 0, true, true],
    ]);
    expect(rows[2]).toMatchObject({ author: 'Ann', text: 'second page', id: '9 0', colored: true });
    expect(commentRows(list, new Map([[1, 'marked words']]))[1].text).toBe('“marked words”');
    expect(commentRows([annotationInfo({ kind: 'stamp', image: true })])[0].colored).toBe(false);
  });

  it('reads the words under a mark', () => {
    const seg = (text: string, x: number, y: number) => ({ text, x, y, w: text.length * 5, h: 10, start: 0, eol: true });
    const segments = [seg('Lorem ipsum dolor', 100, 50), seg('sit amet here', 100, 62)];
    expect(markedText(segments, [{ x: 130, y: 50, w: 25, h: 10 }])).toBe('ipsum');
    expect(markedText(segments, [{ x: 155, y: 50, w: 30, h: 10 }, { x: 100, y: 62, w: 40, h: 10 }])).toBe('dolor sit amet');
    expect(markedText(segments, [{ x: 100, y: 200, w: 40, h: 10 }])).toBe('');
  });

  it.each([
    ['nothing changed', 'a', '#FFD400', null],
    ['the text', 'b', '#ffd400', { contents: 'b' }],
    ['the colour', 'a', '#e11d48', { color: '#e11d48' }],
    ['an unreadable colour is left out', 'a', 'red', null],
    ['both', '', '#111111', { contents: '', color: '#111111' }],
  ])('an update sends only %s', (_name, contents, color, expected) => {
    expect(updateSpec(annotationInfo({ contents: 'a', color: '#ffd400' }), contents, color)).toEqual(expected);
  });
});

describe('signatures', () => {
  it('lists signatures before initials, keeping the store order within each', () => {
    const s = (id: string, kind: string): SignatureEntry => ({ id, kind, width: 1, height: 1, createdAt: 0, dataUrl: '' });
    expect(sortSignatures([s('a', 'initials'), s('b', 'signature'), s('c', 'initials'), s('d', 'signature')]).map((x) => x.id)).toEqual([
      'b',
      'd',
      'a',
      'c',
    ]);
  });

  it('clears the white paper around a signature and keeps the ink', () => {
    const data = new Uint8ClampedArray([255, 255, 255, 255, 240, 236, 250, 255, 27, 42, 107, 255, 240, 120, 240, 255]);
    clearPaper(data);
    expect([data[3], data[7], data[11], data[15]]).toEqual([0, 0, 255, 255]);
  });

  it('finds the ink in an image, with a margin cut at the edges', () => {
    const w = 10;
    const hh = 8;
    const data = new Uint8ClampedArray(w * hh * 4);
    const ink = (x: number, y: number) => (data[(y * w + x) * 4 + 3] = 255);
    expect(inkBounds(data, w, hh)).toBeNull();
    ink(3, 2);
    ink(6, 5);
    expect(inkBounds(data, w, hh, 1)).toEqual({ x: 2, y: 1, w: 6, h: 6 });
    expect(inkBounds(data, w, hh, 4)).toEqual({ x: 0, y: 0, w: 10, h: 8 });
  });
});

describe('noteDate', () => {
  it.each([
    ['D:20260102120000Z', '2 January 2026, 12:00'],
    ["D:20251231235900+01'00'", '31 December 2025, 23:59'],
    ['D:2024', '1 January 2024'],
    ['', null],
    [null, null],
    ['yesterday', null],
  ])('reads %s', (input, out) => {
    expect(noteDate(input)).toBe(out);
  });
});
