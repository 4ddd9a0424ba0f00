import { describe, expect, it } from 'vitest';
import {
  addImages,
  describeOutputs,
  exportOptions,
  exportsToFolder,
  folderExportPath,
  imagesToPdfArgs,
  initialExportScope,
  isSupportedImage,
  languageChoices,
  languageLabel,
  moveImage,
  ocrOptions,
  ocrSummary,
  pageFileName,
  previewNames,
  readWhole,
  removeImage,
  sortByName,
  suggestedExportName,
  suggestedPdfName,
  type ExportRequest,
} from './logic';

describe('export arguments', () => {
  it.each<[string, ExportRequest, object]>([
    ['png keeps the resolution, drops the quality', { kind: 'png', pages: [0, 2], pageCount: 5, dpi: 300, quality: 70 }, { kind: 'png', dpi: 300, pages: [0, 2] }],
    ['jpg keeps both', { kind: 'jpg', pages: [1], pageCount: 5, dpi: 150, quality: 75 }, { kind: 'jpg', dpi: 150, quality: 75, pages: [1] }],
    ['webp has no quality', { kind: 'webp', pages: [4, 0], pageCount: 5, dpi: 96, quality: 90 }, { kind: 'webp', dpi: 96, pages: [4, 0] }],
    ['text kinds have neither', { kind: 'docx', pages: [0, 1], pageCount: 3, dpi: 150, quality: 90 }, { kind: 'docx', pages: [0, 1] }],
    ['the whole document is every page', { kind: 'md', pages: [0, 1, 2], pageCount: 3 }, { kind: 'md' }],
    ['every page out of order is a list', { kind: 'txt', pages: [2, 1, 0], pageCount: 3 }, { kind: 'txt', pages: [2, 1, 0] }],
    ['html of one page', { kind: 'html', pages: [0], pageCount: 1 }, { kind: 'html' }],
  ])('%s', (_, req, expected) => {
    expect(exportOptions(req)).toEqual(expected);
  });

  it('reads whole numbers within a range', () => {
    expect(readWhole(' 300 ', 36, 1200, 'a resolution')).toBe(300);
    for (const bad of ['', '35', '1201', '150.5', 'abc']) {
      expect(readWhole(bad, 36, 1200, 'a resolution')).toBe('Enter a resolution from 36 to 1200.');
    }
  });
});

describe('export file names', () => {
  it.each<[number, number, string]>([
    [0, 9, 'scan-01.png'],
    [8, 9, 'scan-09.png'],
    [11, 120, 'scan-012.png'],
    [2, 1000, 'scan-0003.png'],
  ])('page %i of %i', (page, count, name) => {
    expect(pageFileName('scan', page, count, 'png')).toBe(name);
  });

  it.each<[string, Parameters<typeof suggestedExportName>, string]>([
    ['one image is numbered like the engine numbers several', ['Report.pdf', 'jpg', [11], 120], 'Report-012.jpg'],
    ['the whole document', ['Report.PDF', 'docx', [0, 1, 2], 3], 'Report.docx'],
    ['part of the document', ['Report.pdf', 'md', [0, 1, 4], 9], 'Report (pages 1-2,5).md'],
    ['a name without .pdf', ['notes', 'txt', [0], 1], 'notes.txt'],
  ])('%s', (_, args, name) => {
    expect(suggestedExportName(...args)).toBe(name);
  });

  it('sends several images to a folder and one to a file', () => {
    expect(exportsToFolder('png', 2)).toBe(true);
    expect(exportsToFolder('png', 1)).toBe(false);
    expect(exportsToFolder('txt', 5)).toBe(false);
    expect(folderExportPath('/tmp/out', 'Report.pdf', 'webp')).toBe('/tmp/out/Report.webp');
    expect(folderExportPath('/tmp/out/', 'a/b.pdf', 'png')).toBe('/tmp/out/a_b.png');
    expect(folderExportPath('C:\\out', 'Report.pdf', 'jpg')).toBe('C:\\out\\Report.jpg');
    expect(previewNames('Report.pdf', 'png', [0, 1, 2], 3)).toBe('“Report-01.png”, “Report-02.png” and so on');
    expect(previewNames('Report.pdf', 'png', [3, 0], 4)).toBe('“Report-04.png” and “Report-01.png”');
  });

  it('describes what was written', () => {
    expect(describeOutputs(['/tmp/a/x.txt'])).toBe('Wrote “x.txt” to /tmp/a.');
    expect(describeOutputs(['/tmp/a/x-01.png', '/tmp/a/x-02.png'])).toBe('Wrote 2 files to /tmp/a.');
    expect(describeOutputs(['/tmp/a/x.md', '/tmp/a/x_images/1.png'])).toBe('Wrote 2 files.');
    expect(describeOutputs([])).toBe('Nothing was written.');
  });
});

describe('images to PDF', () => {
  it('admits images by their extension', () => {
    expect(['a.png', 'B.JPG', 'c.jpeg', 'd.WebP'].map(isSupportedImage)).toEqual([true, true, true, true]);
    expect(['a.gif', 'png', '.png', 'a.png.txt', 'dir.png/x'].map(isSupportedImage)).toEqual([false, false, false, false, false]);
  });

  it('adds chosen images once, in order, and sets the others apart', () => {
    const r = addImages(['/i/1.png'], ['/i/2.jpg', '/i/1.png', '/i/x.gif', '/i/3.webp', '/i/2.jpg']);
    expect(r.list).toEqual(['/i/1.png', '/i/2.jpg', '/i/3.webp']);
    expect(r.refused).toEqual(['/i/x.gif']);
  });

  it.each<[string, number, number, string[]]>([
    ['up', 2, 1, ['a', 'c', 'b', 'd']],
    ['down', 0, 1, ['b', 'a', 'c', 'd']],
    ['to the end', 0, 9, ['b', 'c', 'd', 'a']],
    ['above the top', 3, -1, ['d', 'a', 'b', 'c']],
    ['from nowhere', 7, 0, ['a', 'b', 'c', 'd']],
  ])('moves an image %s', (_, from, to, expected) => {
    expect(moveImage(['a', 'b', 'c', 'd'], from, to)).toEqual(expected);
  });

  it('removes and sorts', () => {
    expect(removeImage(['a', 'b', 'c'], 1)).toEqual(['a', 'c']);
    expect(removeImage(['a'], 3)).toEqual(['a']);
    expect(sortByName(['/x/scan 10.png', '/y/Scan 2.png', '/x/scan 1.png'])).toEqual(['/x/scan 1.png', '/y/Scan 2.png', '/x/scan 10.png']);
  });

  it('suggests a name and builds the arguments', () => {
    expect(suggestedPdfName(['/home/me/photo.JPG'])).toBe('photo.pdf');
    expect(suggestedPdfName(['/home/me/Holiday/a.png', '/home/me/b.png'])).toBe('Holiday.pdf');
    expect(suggestedPdfName(['a.png', 'b.png'])).toBe('Images.pdf');
    const images = ['a.png', 'b.png'];
    const args = imagesToPdfArgs(images, '/o/x.pdf', 'letter');
    expect(args).toEqual({ images: ['a.png', 'b.png'], path: '/o/x.pdf', pageSize: 'letter' });
    expect(args.images).not.toBe(images);
  });
});

describe('text recognition', () => {
  it('labels languages by name with the engine code', () => {
    expect(languageLabel({ tag: 'eng', locale: 'en' }, 'en')).toBe('English (eng)');
    expect(languageLabel({ tag: 'jpn_vert', locale: 'ja' }, 'en')).toBe('Japanese, vertical (jpn_vert)');
    expect(languageLabel({ tag: 'en-US', locale: 'en-US' }, 'en')).toBe('American English (en-US)');
  });

  it('lists the default language first, the others by name, each once', () => {
    const choices = languageChoices(
      {
        engine: 'tesseract',
        languages: [
          { tag: 'fra', locale: 'fr' },
          { tag: 'eng', locale: 'en' },
          { tag: 'deu', locale: 'de' },
          { tag: 'deu', locale: 'de' },
        ],
        defaultLanguage: 'eng',
      },
      'en',
    );
    expect(choices.map((c) => c.value)).toEqual(['eng', 'fra', 'deu']);
  });

  it('builds the options', () => {
    expect(ocrOptions('eng', [0, 1, 2], 3, true)).toEqual({ language: 'eng', skipText: true });
    expect(ocrOptions('deu', [2], 3, false)).toEqual({ language: 'deu', skipText: false, pages: [2] });
  });

  it.each<[number, number, number, number, string]>([
    [4, 5, 1, 0, 'Read one page: the recognised text can now be searched, selected and copied.'],
    [4, 5, 3, 1, 'Read 2 pages: the recognised text can now be searched, selected and copied. One page already had text and was skipped.'],
    [4, 4, 2, 0, 'No text was found on the 2 pages read.'],
    [4, 4, 3, 2, 'No text was found on the page read. 2 pages already had text and were skipped.'],
    [4, 4, 3, 3, 'Every page chosen already has text; nothing was recognised.'],
    [4, 4, 1, 1, 'The page already has text; nothing was recognised.'],
  ])('sums up revision %i -> %i, %i pages, %i skipped', (before, after, pages, skipped, text) => {
    expect(ocrSummary(before, after, pages, skipped)).toBe(text);
  });
});

describe('the pages the export dialog offers first', () => {
  it.each([
    ['the whole document the first time', null, false, false, 'all'],
    ['the selection when several pages are selected', null, false, true, 'selected'],
    ['the page whose menu asked', 'all', true, true, 'current'],
    ['the last choice: every page', 'all', false, false, 'all'],
    ['the last choice: the current page', 'current', false, true, 'current'],
    ['the last choice: a list of pages', 'custom', false, false, 'custom'],
    ['the last choice: the selection, while there is one', 'selected', false, true, 'selected'],
    ['the whole document when the selection chosen last is gone', 'selected', false, false, 'all'],
  ] as const)('%s', (_what, last, fromPageMenu, hasSelection, expected) => {
    expect(initialExportScope(last, fromPageMenu, hasSelection)).toBe(expected);
  });
});
