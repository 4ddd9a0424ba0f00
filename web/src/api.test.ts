import { afterEach, describe, expect, it } from 'vitest';
import { api } from './api';
import { channel, createMockBridge, openDialog, setBridge } from './bridge';

afterEach(() => setBridge(null));

describe('command shapes', () => {
  it('sends each command by its bare name with its argument keys', async () => {
    const m = createMockBridge();
    for (const cmd of ['pdf_render', 'pdf_open', 'pdf_pages_insert_files', 'pdf_pages_split', 'pdf_pages_crop', 'pdf_search_start', 'pdf_render_cancel', 'pdf_render_release', 'library_touch']) {
      m.handle(cmd, () => null);
    }
    setBridge(m);
    await api.render(3, 7, 1.5, { x: 0, y: 1024, w: 1024, h: 1024 }, 42, 'prefetch');
    await api.open('/a.pdf');
    await api.open('/b.pdf', 'secret');
    await api.insertFiles(3, 2, ['/x.pdf', '/y.png']);
    await api.split(3, { mode: 'every', pages: 10 }, '/out');
    await api.crop(3, [0], { top: 10, right: 0, bottom: 0, left: 0 });
    await api.renderCancel([1, 2]);
    await api.renderRelease(3);
    await api.libraryTouch('/a.pdf', 'a.pdf', 4);
    expect(m.calls).toEqual([
      { cmd: 'pdf_render', args: { doc: 3, page: 7, scale: 1.5, tile: { x: 0, y: 1024, w: 1024, h: 1024 }, format: 'rgba', ticket: 42, priority: 'prefetch' } },
      { cmd: 'pdf_open', args: { path: '/a.pdf' } },
      { cmd: 'pdf_open', args: { path: '/b.pdf', password: 'secret' } },
      { cmd: 'pdf_pages_insert_files', args: { doc: 3, at: 2, paths: ['/x.pdf', '/y.png'] } },
      { cmd: 'pdf_pages_split', args: { doc: 3, mode: { mode: 'every', pages: 10 }, dir: '/out' } },
      { cmd: 'pdf_pages_crop', args: { doc: 3, pages: [0], margins: { top: 10, right: 0, bottom: 0, left: 0 } } },
      { cmd: 'pdf_render_cancel', args: { tickets: [1, 2] } },
      { cmd: 'pdf_render_release', args: { doc: 3 } },
      { cmd: 'library_touch', args: { path: '/a.pdf', name: 'a.pdf', pageCount: 4 } },
    ]);
  });

  it('passes the search channel as onEvent, which travels as its channel text', async () => {
    const m = createMockBridge({ pdf_search_start: () => 9 });
    setBridge(m);
    const got: unknown[] = [];
    const ch = channel((e) => got.push(e));
    expect(await api.searchStart(1, 'fox', { matchCase: true, wholeWord: false }, 4, ch)).toBe(9);
    const args = m.calls[0].args;
    expect(JSON.parse(JSON.stringify(args))).toEqual({
      doc: 1,
      query: 'fox',
      options: { matchCase: true, wholeWord: false },
      fromPage: 4,
      onEvent: `__QV_CHANNEL__:${ch.id}`,
    });
    m.send(ch.id, { type: 'progress', done: 1, total: 2 });
    ch.close();
    m.send(ch.id, { type: 'done', totalHits: 0, truncated: false });
    expect(got).toEqual([{ type: 'progress', done: 1, total: 2 }]);
  });

  it('rejects with the error record or the shell text', async () => {
    const m = createMockBridge({ pdf_state: () => Promise.reject({ code: 'DOCUMENT_NOT_FOUND', message: 'DOCUMENT_NOT_FOUND' }) });
    setBridge(m);
    await expect(api.state(5)).rejects.toEqual({ code: 'DOCUMENT_NOT_FOUND', message: 'DOCUMENT_NOT_FOUND' });
    await expect(api.info(5)).rejects.toBe('Command pdf_info not found');
  });

  it('normalises the open dialog answer to a list', async () => {
    const answers: unknown[] = ['/one.pdf', ['/a.pdf', '/b.pdf'], null];
    const m = createMockBridge({ 'plugin:dialog|open': () => answers.shift() });
    setBridge(m);
    expect(await openDialog({})).toEqual(['/one.pdf']);
    expect(await openDialog({ multiple: true })).toEqual(['/a.pdf', '/b.pdf']);
    expect(await openDialog({})).toEqual([]);
    expect(m.calls[1]).toEqual({ cmd: 'plugin:dialog|open', args: { options: { multiple: true } } });
  });
});
