import { describe, expect, it } from 'vitest';
import {
  batesOptions,
  batesRange,
  checkColor,
  describeAdded,
  expandPlaceholders,
  explainStampError,
  headerFooterOptions,
  imageBackgroundOptions,
  isError,
  LIMITS,
  normalizeColor,
  numberOfPage,
  pageNumberOptions,
  pagesArg,
  parseStampList,
  readNumber,
  slotOrigin,
  watermarkOptions,
  watermarkOrigin,
  type Checked,
  type WatermarkInput,
} from './logic';

const style = { font: 'sans' as const, size: 10, color: '#000000', margin: 28 };

function value<T>(r: Checked<T>): T {
  if (isError(r)) throw new Error(`unexpected error: ${r.error}`);
  return r.value;
}

describe('colour text', () => {
  it.each([
    ['#1F4E9C', '#1f4e9c'],
    ['1f4e9c', '#1f4e9c'],
    ['  #ffFFff \n', '#ffffff'],
    ['#000000', '#000000'],
    ['#fff', null],
    ['##ff0000', null],
    ['# ff0000', null],
    ['#ff00001', null],
    ['#ff000080', null],
    ['#gg0000', null],
    ['0xff0000', null],
    ['red', null],
    ['', null],
    ['#', null],
    ['＃ｆｆ００００', null],
  ])('%j reads as %j', (text, expected) => {
    expect(normalizeColor(text)).toBe(expected);
  });

  it('explains a refused colour', () => {
    expect(checkColor('blue')).toEqual({ error: expect.stringContaining('six hexadecimal digits') });
  });
});

describe('numbers typed in fields', () => {
  it.each([
    ['12', LIMITS.textSize, 12],
    [' 4 ', LIMITS.textSize, 4],
    ['144', LIMITS.textSize, 144],
    ['10,5', LIMITS.textSize, 10.5],
    ['-45', LIMITS.rotation, -45],
    ['0', LIMITS.digits, 0],
    ['4294967295', LIMITS.start, 4294967295],
  ])('%j within %j is %d', (text, range, expected) => {
    expect(readNumber(text, range, 'Size')).toEqual({ value: expected });
  });

  it.each([
    ['', LIMITS.textSize, 'Size must be a number from 4 to 144.'],
    ['abc', LIMITS.textSize, 'Size must be a number from 4 to 144.'],
    ['3.9', LIMITS.textSize, 'Size must be from 4 to 144.'],
    ['145', LIMITS.textSize, 'Size must be from 4 to 144.'],
    ['2.5', LIMITS.digits, 'Size must be a whole number from 0 to 12.'],
    ['13', LIMITS.digits, 'Size must be from 0 to 12.'],
    ['-1', LIMITS.start, 'Size must be from 0 to 4,294,967,295.'],
    ['Infinity', LIMITS.opacity, 'Size must be a number from 0 to 100.'],
  ])('%j within %j is refused', (text, range, message) => {
    expect(readNumber(text, range, 'Size')).toEqual({ error: message });
  });
});

describe('pages', () => {
  it.each([
    [[0, 1, 2, 3], 4, null],
    [[3, 1, 0, 2, 2], 4, null],
    [[0, 1, 2], 4, [0, 1, 2]],
    [[4, 2], 5, [2, 4]],
    [[0], 1, null],
  ])('%j of %d pages goes as %j', (pages, count, expected) => {
    expect(pagesArg(pages, count)).toEqual(expected);
  });
});

describe('running numbers', () => {
  it.each([
    ['Page {n} of {total}', 3, 5, 0, 'Page 3 of 5'],
    ['{n}/{n}', 7, 9, 3, '007/007'],
    ['ABC{n}', 1234, 1300, 3, 'ABC1234'],
    ['{total}', 7, 8, 6, '8'],
    ['#{n}', 1, 1, 20, '#000000000001'],
    ['{N} {n }', 1, 1, 0, '{N} {n }'],
  ])('%j with n %d, total %d, %d digits reads %j', (text, n, total, digits, expected) => {
    expect(expandPlaceholders(text, n, total, digits)).toBe(expected);
  });

  it('follows the position among the chosen pages, not the page index', () => {
    expect(numberOfPage(2, [4, 2], 1)).toEqual({ n: 1, total: 2 });
    expect(numberOfPage(4, [4, 2], 1)).toEqual({ n: 2, total: 2 });
    expect(numberOfPage(1, [0, 1, 2], 0)).toEqual({ n: 1, total: 2 });
    expect(numberOfPage(3, [0, 1, 2], 1)).toBeNull();
  });

  it.each([
    ['ABC', '', 100, 6, 2, 'ABC000100 to ABC000101'],
    ['', '-X', 7, 0, 1, '7-X'],
    ['DOC-', '', 1, 4, 12, 'DOC-0001 to DOC-0012'],
  ])('Bates %j…%j from %d with %d digits on %d pages: %j', (prefix, suffix, start, digits, count, expected) => {
    expect(batesRange(prefix, suffix, start, digits, count)).toBe(expected);
  });
});

describe('text stamp options', () => {
  it('keeps the positions that have text, untrimmed, in the engine order', () => {
    const o = value(headerFooterOptions({ bottomRight: ' {n} ', topLeft: 'Draft', topCenter: '   ' }, style, [0, 1], 2));
    expect(o).toEqual({
      kind: 'header',
      items: [
        { slot: 'topLeft', text: 'Draft' },
        { slot: 'bottomRight', text: ' {n} ' },
      ],
      font: 'sans',
      size: 10,
      color: '#000000',
      margin: 28,
      pages: null,
      start: 1,
      digits: 0,
    });
  });

  it('refuses a header without any text', () => {
    expect(headerFooterOptions({ topLeft: ' ' }, style, [0], 1)).toEqual({ error: 'Enter a text in at least one position.' });
  });

  it('builds page numbers on chosen pages from a first number', () => {
    const o = value(pageNumberOptions('Page {n} of {total}', 'bottomCenter', 5, style, [2, 0], 4));
    expect(o).toMatchObject({ kind: 'pageNumber', items: [{ slot: 'bottomCenter', text: 'Page {n} of {total}' }], pages: [0, 2], start: 5 });
  });

  it.each([
    ['Page', 1, 'The format must contain {n} where the page number goes.'],
    ['{total}', 1, 'The format must contain {n} where the page number goes.'],
    ['{n}', 4294967294, 'The numbers would pass 4,294,967,295: choose a smaller first number.'],
  ])('refuses page numbers %j from %d', (format, start, message) => {
    expect(pageNumberOptions(format, 'bottomCenter', start, style, [0, 1, 2], 3)).toEqual({ error: message });
  });

  it('builds Bates numbers from prefix, suffix and digits', () => {
    const o = value(batesOptions('ABC', '-01', 'bottomRight', 100, 6, style, [0, 1], 2));
    expect(o).toMatchObject({ kind: 'bates', items: [{ slot: 'bottomRight', text: 'ABC{n}-01' }], start: 100, digits: 6, pages: null });
  });

  it.each(['{n}', 'A{total}'])('refuses a Bates prefix holding %j', (prefix) => {
    expect(batesOptions(prefix, '', 'bottomRight', 1, 6, style, [0], 1)).toEqual({
      error: 'The prefix and the suffix cannot contain {n} or {total}.',
    });
  });
});

describe('watermark options', () => {
  const base: WatermarkInput = {
    mode: 'text',
    text: '  DRAFT ',
    image: '',
    font: 'serif',
    size: 72,
    color: '#c00000',
    opacity: 25,
    rotation: 45,
    scale: 50,
    behind: false,
  };

  it('sends a text watermark with its opacity as a fraction', () => {
    expect(value(watermarkOptions(base, [1], 3))).toEqual({
      text: 'DRAFT',
      font: 'serif',
      size: 72,
      color: '#c00000',
      opacity: 0.25,
      rotation: 45,
      behind: false,
      pages: [1],
    });
  });

  it('sends an image watermark without text fields', () => {
    const o = value(watermarkOptions({ ...base, mode: 'image', image: '/tmp/logo.PNG', behind: true, opacity: 100 }, [0, 1], 2));
    expect(o).toEqual({ image: '/tmp/logo.PNG', scale: 0.5, opacity: 1, rotation: 45, behind: true, pages: null });
  });

  it.each([
    [{ text: '   ' }, 'Enter the text of the watermark.'],
    [{ mode: 'image' as const, image: '' }, 'Choose an image file.'],
    [{ mode: 'image' as const, image: '/tmp/logo.gif' }, 'The image must be a PNG or JPEG file.'],
  ])('refuses %j', (change, message) => {
    expect(watermarkOptions({ ...base, ...change }, [0], 1)).toEqual({ error: message });
  });

  it('puts an image background behind the content, page wide and opaque', () => {
    expect(value(imageBackgroundOptions('/a/paper.jpeg', [0], 2))).toEqual({
      image: '/a/paper.jpeg',
      scale: 1,
      opacity: 1,
      rotation: 0,
      behind: true,
      pages: [0],
    });
    expect(imageBackgroundOptions('', [0], 2)).toEqual({ error: 'Choose an image file.' });
  });
});

describe('the list of stamps', () => {
  it.each([
    [['watermark', 'header'], ['header', 'watermark']],
    [['background', 'bates', 'pageNumber', 'watermark', 'header'], ['header', 'pageNumber', 'bates', 'watermark', 'background']],
    [['Header', 'footer', 'pageNumber', 'pageNumber'], ['pageNumber']],
    [[], []],
    [null, []],
  ])('%j reads as %j', (answer, expected) => {
    expect(parseStampList(answer)).toEqual(expected);
  });

  it.each([
    ['page numbers', null, 4, 'Added page numbers to all 4 pages.'],
    ['a watermark', null, 1, 'Added a watermark to the page.'],
    ['a background', [0, 1, 2, 5], 9, 'Added a background to pages 1-3, 6.'],
    ['Bates numbers', [3], 9, 'Added Bates numbers to page 4.'],
  ])('reports %j on %j of %d pages', (what, pages, count, text) => {
    expect(describeAdded(what, pages, count)).toBe(text);
  });
});

describe('layout as the engine does it', () => {
  const page = { width: 612, height: 792 };
  it.each([
    ['topLeft', 28, { x: 28, y: 37 }],
    ['topCenter', 28, { x: 256, y: 37 }],
    ['topRight', 28, { x: 484, y: 37 }],
    ['bottomLeft', 28, { x: 28, y: 762 }],
    ['bottomCenter', -10, { x: 256, y: 790 }],
    ['bottomRight', 0, { x: 512, y: 790 }],
  ] as const)('%s with margin %d starts at %j', (slot, margin, expected) => {
    expect(slotOrigin(slot, page, margin, 100, 9, -2)).toEqual(expected);
  });

  it('centres a watermark on the page, turned about its centre', () => {
    const flat = watermarkOrigin(page, 200, 50, 0);
    expect(flat.x).toBeCloseTo(206);
    expect(flat.y).toBeCloseTo(421);
    // Turned a quarter anticlockwise the text runs upwards from below the centre.
    const up = watermarkOrigin(page, 200, 50, 90);
    expect(up.x).toBeCloseTo(331);
    expect(up.y).toBeCloseTo(496);
  });
});

describe('failures', () => {
  it.each([
    [{ code: 'FONT_MISSING_GLYPHS', message: 'U+2603' }, 'No font on this computer can draw “☃” (U+2603). Remove it or change the text.'],
    [{ code: 'FONT_MISSING_GLYPHS', message: 'U+1F600' }, 'No font on this computer can draw “😀” (U+1F600). Remove it or change the text.'],
    [{ code: 'FONT_MISSING_GLYPHS', message: '?' }, 'No font on this computer can draw a character of the text. Remove it or change the text.'],
    [{ code: 'NOTHING_TO_REMOVE', message: 'NOTHING_TO_REMOVE' }, 'None of the chosen kinds of stamp is on any page.'],
  ])('%j is explained', (err, message) => {
    expect(explainStampError(err)).toEqual({ code: err.code, message });
  });

  it.each([[{ code: 'PAGE_OUT_OF_RANGE', message: 'PAGE_OUT_OF_RANGE' }], ['a text'], [null]])('%j is left alone', (err) => {
    expect(explainStampError(err)).toBe(err);
  });
});
