import { describe, expect, it } from 'vitest';
import {
  areaAt,
  contentErrorText,
  heightForWidth,
  hexColor,
  linkAddress,
  linkTarget,
  movedRect,
  ObjectCache,
  objectAt,
  parseObjects,
  resizedRect,
  textChange,
  usableRect,
  type PageObject,
} from './model';

const text = (index: number, x: number, y: number, w: number, h: number, extra: Partial<PageObject> = {}): PageObject => ({
  index,
  kind: 'text',
  rect: { x, y, w, h },
  text: 'Hello',
  fontSize: 12,
  color: '#000000',
  fontName: 'Helvetica',
  ...extra,
});

describe('the listing of a page', () => {
  it('keeps well-formed text and image entries in index order', () => {
    const raw = [
      { index: 7, kind: 'image', rect: { x: 0, y: 0, w: 100, h: 50 }, text: null, fontSize: null, color: null, fontName: null },
      { index: 2, kind: 'text', rect: { x: 72, y: 80, w: 200, h: 12 }, text: 'Hi', fontSize: 12, color: '#ff0000', fontName: 'Arial' },
      { index: 3, kind: 'path', rect: { x: 0, y: 0, w: 1, h: 1 } },
      { index: 4, kind: 'text', rect: { x: 1, y: 2, w: 3 } },
      null,
      'junk',
    ];
    const objects = parseObjects(raw);
    expect(objects.map((o) => o.index)).toEqual([2, 7]);
    expect(objects[0]).toEqual({
      index: 2,
      kind: 'text',
      rect: { x: 72, y: 80, w: 200, h: 12 },
      text: 'Hi',
      fontSize: 12,
      color: '#ff0000',
      fontName: 'Arial',
    });
    expect(objects[1].text).toBeNull();
    expect(parseObjects({ error: 1 })).toEqual([]);
  });
});

describe('the object under a point', () => {
  const photo: PageObject = { ...text(0, 0, 0, 600, 800), kind: 'image', text: null };
  const line = text(1, 72, 100, 300, 10);
  const word = text(2, 100, 100, 40, 10);
  const objects = [photo, line, word];
  it.each([
    ['a word in a line over a picture', 110, 105, 2],
    ['the line beside the word', 200, 105, 1],
    ['just above a line, within the slack', 200, 98.5, 1],
    ['the picture alone', 500, 500, 0],
    ['nothing outside everything', 700, 900, null],
  ])('%s', (_what, x, y, index) => {
    expect(objectAt(objects, x, y)?.index ?? null).toBe(index);
  });
  it('takes the one drawn last of two equal boxes', () => {
    expect(objectAt([text(4, 0, 0, 10, 10), text(9, 0, 0, 10, 10), text(6, 0, 0, 10, 10)], 5, 5)?.index).toBe(9);
  });
});

describe('placing an area at a point', () => {
  const page: [number, number] = [612, 792];
  it.each([
    ['where clicked', 100, 200, 144, 36, { x: 100, y: 200, w: 144, h: 36 }],
    ['pulled back from the right edge', 550, 200, 144, 36, { x: 468, y: 200, w: 144, h: 36 }],
    ['pulled back from the bottom', 100, 780, 144, 36, { x: 100, y: 756, w: 144, h: 36 }],
    ['at the page edge when wider than the page', 100, 100, 700, 20, { x: 0, y: 100, w: 700, h: 20 }],
    ['not left of the page', -5, -3, 10, 10, { x: 0, y: 0, w: 10, h: 10 }],
  ])('%s', (_what, x, y, w, h, expected) => {
    expect(areaAt(x, y, w, h, page)).toEqual(expected);
  });
});

describe('moving and nudging', () => {
  it('moves and scales about the top-left corner', () => {
    expect(movedRect({ x: 100, y: 100, w: 50, h: 20 }, 10, -5, 200)).toEqual({ x: 110, y: 95, w: 100, h: 40 });
    expect(movedRect({ x: 1, y: 2, w: 3, h: 4 }, 0, 0, 100)).toEqual({ x: 1, y: 2, w: 3, h: 4 });
  });
  it('accepts only boxes the engine accepts', () => {
    expect(usableRect({ x: 0, y: 0, w: 0.6, h: 1 })).toBe(true);
    expect(usableRect({ x: 0, y: 0, w: 0.5, h: 1 })).toBe(false);
    expect(usableRect({ x: NaN, y: 0, w: 5, h: 5 })).toBe(false);
  });
});

describe('editing text', () => {
  const o = text(3, 0, 0, 10, 10, { fontSize: 11.99, color: '#FF0000' });
  it.each([
    ['only the text when nothing else changed', 'New', 12, null, { text: 'New' }],
    ['the size when it changed', 'New', 14, null, { text: 'New', size: 14 }],
    ['the colour when it was picked and differs', 'New', 12, '#00FF00', { text: 'New', color: '#00ff00' }],
    ['no colour when the same one was picked', 'New', 12, '#ff0000', { text: 'New' }],
    ['no size when the field was left empty', 'New', null, null, { text: 'New' }],
  ])('asks for %s', (_what, t, size, color, expected) => {
    expect(textChange(o, t, size, color)).toEqual(expected);
  });
  it('sends a size for text whose size the engine cannot tell', () => {
    expect(textChange({ ...o, fontSize: 0 }, 'x', 12, null)).toEqual({ text: 'x', size: 12 });
  });
  it.each([
    ['empty text', '   ', 12],
    ['a size too small', 'x', 1],
    ['a size too large', 'x', 401],
  ])('refuses %s', (_what, t, size) => {
    expect(typeof textChange(o, t, size, null)).toBe('string');
  });
  it('reads colours', () => {
    expect(hexColor('#A0b1C2')).toBe('#a0b1c2');
    expect(hexColor('a0b1c2')).toBe('#a0b1c2');
    expect(hexColor('#fff')).toBeNull();
    expect(hexColor(null)).toBeNull();
  });
});

describe('links', () => {
  it.each([
    ['example.com', 'https://example.com'],
    ['  HTTP://Example.com/a  ', 'HTTP://Example.com/a'],
    ['mailto:someone@example.com', 'mailto:someone@example.com'],
    ['https://x.org', 'https://x.org'],
    ['ftp://example.com', null],
    ['localhost', null],
    ['my site.com', null],
    ['   ', null],
  ])('%s', (typed, kept) => {
    expect(linkAddress(typed)).toBe(kept);
  });
  it('leads to a web address or a page counted from one', () => {
    expect(linkTarget('uri', 'example.com', '', 5)).toEqual({ uri: 'https://example.com' });
    expect(linkTarget('page', 'ignored', '3', 5)).toEqual({ targetPage: 2 });
    expect(typeof linkTarget('page', '', '6', 5)).toBe('string');
    expect(typeof linkTarget('page', '', '2.5', 5)).toBe('string');
    expect(typeof linkTarget('uri', 'nowhere', '1', 5)).toBe('string');
  });
});

describe('pictures and refusals', () => {
  it('keeps proportions when they are known', () => {
    expect(heightForWidth(200, 2)).toBe(100);
    expect(heightForWidth(200, null)).toBe(200);
    expect(heightForWidth(200, 0)).toBe(200);
  });
  it('explains the content commands’ codes and leaves the others to the window', () => {
    for (const code of ['OBJECT_NOT_FOUND', 'NOT_TEXT', 'NOT_IMAGE', 'INVALID_URI', 'FONT_MISSING_GLYPHS', 'INVALID_RECT'])
      expect(contentErrorText(code)).toMatch(/\w/);
    expect(contentErrorText('FILE_NOT_FOUND')).toBeNull();
    expect(contentErrorText(null)).toBeNull();
  });
});

describe('the cache of listings', () => {
  it('lists a page once per revision and drops what an edit made stale', async () => {
    const calls: number[] = [];
    let answer: unknown = [{ index: 0, kind: 'text', rect: { x: 0, y: 0, w: 5, h: 5 }, text: 'a' }];
    const cache = new ObjectCache(async (page) => {
      calls.push(page);
      return answer;
    });
    expect(cache.peek(1, 0)).toBeUndefined();
    const [a, b] = await Promise.all([cache.load(1, 0), cache.load(1, 0)]);
    expect(a).toBe(b);
    expect(calls).toEqual([0]);
    expect(cache.peek(1, 0)?.[0].text).toBe('a');
    answer = [];
    expect(cache.peek(2, 0)).toBeUndefined();
    expect(await cache.load(2, 0)).toEqual([]);
    expect(calls).toEqual([0, 0]);
  });
  it('does not keep a listing that comes back after an edit', async () => {
    let release: (v: unknown) => void = () => undefined;
    const cache = new ObjectCache(() => new Promise((resolve) => (release = resolve)));
    const late = cache.load(1, 3);
    expect(cache.peek(2, 3)).toBeUndefined();
    release([{ index: 1, kind: 'image', rect: { x: 0, y: 0, w: 5, h: 5 } }]);
    expect((await late).length).toBe(1);
    expect(cache.peek(2, 3)).toBeUndefined();
  });
  it('takes a page that cannot be listed as empty until the next edit', async () => {
    let calls = 0;
    const cache = new ObjectCache(async () => {
      calls++;
      throw { code: 'PDFIUM_ERROR' };
    });
    await expect(cache.load(1, 0)).rejects.toEqual({ code: 'PDFIUM_ERROR' });
    expect(cache.peek(1, 0)).toEqual([]);
    expect(await cache.load(1, 0)).toEqual([]);
    expect(calls).toBe(1);
  });
});

describe('resizedRect', () => {
  const box = { x: 100, y: 200, w: 50, h: 20 };
  it.each([
    // Pulled 50 points right at the bottom-right: twice the size, top-left kept.
    { corner: 'se', dx: 50, dy: 0, out: { x: 100, y: 200, w: 100, h: 40 } },
    // Pulled up-left at the top-left: the bottom-right corner stays.
    { corner: 'nw', dx: -25, dy: 0, out: { x: 75, y: 190, w: 75, h: 30 } },
    // The larger share wins: 10 points down is half the height.
    { corner: 'sw', dx: 0, dy: 10, out: { x: 75, y: 200, w: 75, h: 30 } },
    // Never below the smallest size.
    { corner: 'ne', dx: -100, dy: 0, out: { x: 100, y: 216, w: 10, h: 4 } },
  ] as const)('scales from the corner opposite $corner', ({ corner, dx, dy, out }) => {
    const r = resizedRect(box, corner, dx, dy);
    expect(r.x).toBeCloseTo(out.x);
    expect(r.y).toBeCloseTo(out.y);
    expect(r.w).toBeCloseTo(out.w);
    expect(r.h).toBeCloseTo(out.h);
  });
});
