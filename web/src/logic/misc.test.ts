import { describe, expect, it } from 'vitest';
import { describeError, osErrorNumber, saveFailure } from './errors';
import {
  baseName,
  dirName,
  ensurePdfExtension,
  formatBytes,
  hasPdfExtension,
  historyLabel,
  parsePdfDate,
} from './format';
import { decodeRaw } from './raw';
import { clampZoom, parseZoom, wheelZoom, zoomIn, zoomOut } from './zoom';
import { describeSize, matchPaper, PAPERS, paperSize, toPoints, validPageSize } from './paper';

describe('describeError', () => {
  it('reads error records', () => {
    expect(describeError({ code: 'PASSWORD_REQUIRED', message: 'PASSWORD_REQUIRED' })).toEqual({
      code: 'PASSWORD_REQUIRED',
      text: 'This document is protected by a password.',
      detail: null,
    });
    const e = describeError({ code: 'SAVE_FAILED', message: 'Permission denied (os error 13)' });
    expect(e.detail).toBe('Permission denied (os error 13)');
    expect(describeError({ code: 'FONT_INVALID', message: 'FONT_INVALID' }).text).toContain('font invalid');
    // A message that is the sentence shown already adds nothing below it.
    expect(
      describeError({ code: 'PASSWORD_REQUIRED', message: 'This document is protected by a password.' }).detail,
    ).toBeNull();
    expect(describeError({ code: 'NOT_A_PDF', message: "The file's name does not end in .pdf." }).detail).toBe(
      "The file's name does not end in .pdf.",
    );
  });
  it('says that a file PDFium cannot read as a PDF may be damaged', () => {
    expect(describeError({ code: 'NOT_A_PDF', message: 'NOT_A_PDF' }).text).toBe('The file is damaged or is not a PDF document.');
  });
  it.each([
    'CANCELLED', 'INTERNAL', 'DOCUMENT_NOT_FOUND', 'PAGE_OUT_OF_RANGE', 'NO_PAGES', 'NOT_A_PDF', 'FILE_NOT_FOUND',
    'FILE_TOO_LARGE', 'READ_FAILED', 'PASSWORD_REQUIRED', 'PASSWORD_INCORRECT', 'UNSUPPORTED_SECURITY', 'OPEN_FAILED',
    'PDFIUM_UNAVAILABLE', 'PDFIUM_ERROR', 'SAVE_FAILED', 'SAVE_CHECK_FAILED', 'DOCUMENT_INCOMPLETE', 'PDF_REWRITE_FAILED', 'WRITE_FAILED', 'ENCODE_FAILED',
    'DOCUMENT_CHANGED', 'INVALID_SCALE', 'INVALID_TILE', 'RENDER_TOO_LARGE', 'NO_FILES', 'FOLDER_NOT_FOUND',
    'INVALID_RANGES', 'NO_BOOKMARKS', 'CANNOT_DELETE_ALL_PAGES', 'INVALID_MARGINS', 'INVALID_ORDER',
    'INVALID_PAGE_SIZE', 'INVALID_ROTATION', 'UNSUPPORTED_IMAGE', 'IMAGE_TOO_LARGE', 'PAGE_TOO_COMPLEX',
  ])('has a sentence of its own for %s', (code) => {
    expect(describeError({ code, message: code }).text).not.toMatch(/^The operation failed/);
  });

  it.each(['UPDATE_CHECK_FAILED', 'UPDATE_DOWNLOAD_FAILED', 'UPDATE_INSTALL_FAILED', 'UPDATE_IN_PROGRESS', 'UPDATE_NOT_AVAILABLE', 'UPDATE_VERIFY_FAILED'])(
    'reads the updater text %s',
    (code) => {
      const e = describeError(`${code}: some detail`);
      expect(e.code).toBe(code);
      expect(e.detail).toBe('some detail');
      expect(e.text).not.toMatch(/^The operation failed/);
    },
  );

  it('reads the updater texts and plain texts', () => {
    const u = describeError('UPDATE_CHECK_FAILED: error sending request for url (https://x/latest.json)');
    expect(u.code).toBe('UPDATE_CHECK_FAILED');
    expect(u.text).toBe('Could not check for updates.');
    expect(u.detail).toBe('error sending request for url (https://x/latest.json)');
    expect(describeError('UPDATE_CHECK_FAILED: ').detail).toBeNull();
    expect(describeError('Bad update URL')).toEqual({ code: null, text: 'The operation failed.', detail: 'Bad update URL' });
    expect(describeError('Command plugin:window|hide not allowed by ACL').text).toContain('refused');
    expect(describeError(new Error('boom')).detail).toBe('boom');
  });
});

describe('format', () => {
  it('formats sizes', () => {
    expect(formatBytes(512)).toBe('512 bytes');
    expect(formatBytes(1536)).toBe('1.5 KB');
    expect(formatBytes(20 * 1024 * 1024)).toBe('20 MB');
  });
  it('reads PDF dates', () => {
    expect(parsePdfDate("D:20230415103000+02'00'")!.toISOString()).toBe('2023-04-15T08:30:00.000Z');
    expect(parsePdfDate('D:20230415103000Z')!.toISOString()).toBe('2023-04-15T10:30:00.000Z');
    expect(parsePdfDate('D:2023')!.getFullYear()).toBe(2023);
    expect(parsePdfDate('yesterday')).toBeNull();
    expect(parsePdfDate('D:20231345')).toBeNull();
    expect(parsePdfDate(null)).toBeNull();
  });
  it('names history steps', () => {
    expect(historyLabel('rotate_pages')).toBe('Rotate pages');
    expect(historyLabel('add_watermark')).toBe('Add watermark');
    expect(historyLabel(null)).toBe('');
  });
  it('handles paths and the pdf extension like the engine', () => {
    expect(hasPdfExtension('/a/b.PDF')).toBe(true);
    expect(hasPdfExtension('/a/.pdf')).toBe(false);
    expect(hasPdfExtension('/a/b.pdf.bak')).toBe(false);
    expect(ensurePdfExtension('/a/out')).toBe('/a/out.pdf');
    expect(ensurePdfExtension('/a/out.Pdf')).toBe('/a/out.Pdf');
    expect(dirName('/home/x/a.pdf')).toBe('/home/x');
    expect(dirName('C:\\docs\\a.pdf')).toBe('C:\\docs');
    expect(baseName('/home/x/a.pdf')).toBe('a.pdf');
  });
});

describe('decodeRaw', () => {
  it('reads the size header and the pixels', () => {
    const buf = new ArrayBuffer(8 + 2 * 3 * 4);
    const v = new DataView(buf);
    v.setUint32(0, 2, true);
    v.setUint32(4, 3, true);
    new Uint8Array(buf)[8] = 255;
    const img = decodeRaw(buf);
    expect([img.width, img.height, img.pixels.length, img.pixels[0]]).toEqual([2, 3, 24, 255]);
  });
  it('reads a typed view of a larger buffer', () => {
    const buf = new ArrayBuffer(4 + 8 + 4);
    const v = new DataView(buf, 4);
    v.setUint32(0, 1, true);
    v.setUint32(4, 1, true);
    new Uint8Array(buf)[12] = 7;
    const img = decodeRaw(new Uint8Array(buf, 4, 12));
    expect([img.width, img.height, img.pixels[0]]).toEqual([1, 1, 7]);
  });

  it('refuses short answers', () => {
    const buf = new ArrayBuffer(12);
    new DataView(buf).setUint32(0, 2, true);
    new DataView(buf).setUint32(4, 2, true);
    expect(() => decodeRaw(buf)).toThrow();
    expect(() => decodeRaw(new ArrayBuffer(4))).toThrow();
  });
});

describe('zoom', () => {
  it('steps through the levels', () => {
    expect(zoomIn(1)).toBe(1.1);
    expect(zoomIn(1.05)).toBe(1.1);
    expect(zoomOut(1)).toBe(0.9);
    expect(zoomOut(0.1)).toBe(0.1);
    expect(zoomIn(16)).toBe(16);
  });
  it('keeps the render scale within the engine limit', () => {
    expect(clampZoom(100, 1)).toBe(16);
    expect(clampZoom(16, 16) * (96 / 72) * 16).toBeLessThanOrEqual(256);
    expect(clampZoom(Number.NaN)).toBe(1);
    expect(wheelZoom(1, -100)).toBeGreaterThan(1);
    expect(wheelZoom(1, 100)).toBeLessThan(1);
  });
  it('reads typed zoom values', () => {
    expect(parseZoom('150')).toBe(1.5);
    expect(parseZoom(' 75 % ')).toBe(0.75);
    expect(parseZoom('2x')).toBe(2);
    expect(parseZoom('big')).toBeNull();
  });
});

describe('paper', () => {
  it('knows A4 and Letter both ways round', () => {
    const a4 = PAPERS.find((p) => p.name === 'A4')!;
    expect(a4.width).toBeCloseTo(595.28, 1);
    expect(matchPaper(842, 595)).toEqual({ paper: a4, orientation: 'landscape' });
    expect(matchPaper(612, 792)!.paper.name).toBe('Letter');
    expect(matchPaper(500, 500)).toBeNull();
    expect(paperSize(a4, 'landscape')[0]).toBeCloseTo(841.89, 1);
    expect(describeSize(595.28, 841.89)).toBe('210 × 297 mm (A4)');
  });
  it('converts units and checks the engine limits', () => {
    expect(toPoints(1, 'in')).toBe(72);
    expect(toPoints(25.4, 'mm')).toBeCloseTo(72, 9);
    expect(validPageSize(36, 14400)).toBe(true);
    expect(validPageSize(35.9, 100)).toBe(false);
    expect(validPageSize(100, Number.NaN)).toBe(false);
  });
});

describe('a failed save, in words', () => {
  const failed = (code: string, message: string) => ({ code, message });
  it.each([
    ['a read-only disk', failed('SAVE_FAILED', 'Read-only file system (os error 30)'), 'The file cannot be saved in the folder “/mnt/cd”: it is on a disk that can only be read.'],
    ['no permission', failed('SAVE_FAILED', 'Permission denied (os error 13)'), 'You do not have permission to save files in the folder “/mnt/cd”.'],
    ['a full disk', failed('SAVE_FAILED', 'No space left on device (os error 28)'), 'There is not enough free space on the disk of the folder “/mnt/cd” to save the file.'],
    ['a folder gone', failed('SAVE_FAILED', 'No such file or directory (os error 2)'), 'The file cannot be saved: the folder “/mnt/cd” no longer exists.'],
  ])('%s: said in words, no system text, Save as… offered', (_what, err, text) => {
    expect(saveFailure(err, '/mnt/cd')).toEqual({ text, detail: null, elsewhere: true });
  });
  it('keeps the system text of a failure it cannot put in words', () => {
    expect(saveFailure(failed('SAVE_FAILED', 'Stale file handle (os error 116)'), '/n')).toEqual({
      text: 'The file could not be saved.',
      detail: 'Stale file handle (os error 116)',
      elsewhere: true,
    });
  });
  it('offers no other place for a document that cannot be written whole', () => {
    expect(saveFailure(failed('DOCUMENT_INCOMPLETE', 'DOCUMENT_INCOMPLETE'), '/n').elsewhere).toBe(false);
  });
  it('reads the system error number only at the end of the message', () => {
    expect(osErrorNumber('Read-only file system (os error 30)')).toBe(30);
    expect(osErrorNumber('(os error 30) and more')).toBe(null);
    expect(osErrorNumber(null)).toBe(null);
  });
});
