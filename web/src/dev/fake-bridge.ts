// A stand-in for the native side, for looking at the page in a plain browser
// during development (preview.html). It draws synthetic pages, answers text,
// links, outline and search, and keeps an undo history of page edits. It is
// not part of the built application.

import type { DocState, OutlineNode, SearchHit, TextSegment } from '../api';
import { createMockBridge, setBridge, type QvChannel } from '../bridge';

interface FakeDoc {
  state: DocState;
  pages: { label: number; size: [number, number]; rot: number }[];
  history: { label: string; pages: FakeDoc['pages'] }[];
  redo: { label: string; pages: FakeDoc['pages'] }[];
}

const docs = new Map<number, FakeDoc>();
let nextId = 1;
const LINES = ['The quick brown fox jumps over the lazy dog.', 'Portable documents keep their layout everywhere.', 'Search, select and copy this text.', 'Pages can be rotated, moved and deleted.'];

/** Undo (from the history to the redo list) or redo (the other way): the pages go back to the step taken off `from`. */
function stepBack(d: FakeDoc, from: 'history' | 'redo', to: 'history' | 'redo') {
  const h = d[from].pop();
  if (h) {
    d[to].push({ label: h.label, pages: d.pages });
    d.pages = h.pages;
    d.state.revision++;
  }
  return stateOf(d);
}

function stateOf(d: FakeDoc): DocState {
  d.state.pageCount = d.pages.length;
  d.state.pageSizes = d.pages.map((p) => (p.rot % 180 ? [p.size[1], p.size[0]] : p.size));
  d.state.canUndo = d.history.length > 0;
  d.state.canRedo = d.redo.length > 0;
  d.state.undoLabel = d.history.at(-1)?.label ?? null;
  d.state.redoLabel = d.redo.at(-1)?.label ?? null;
  return structuredClone(d.state);
}

function segments(d: FakeDoc, page: number): TextSegment[] {
  const p = d.pages[page];
  const [w] = d.state.pageSizes[page];
  const out: TextSegment[] = [{ text: `Chapter ${p.label}`, x: 60, y: 60, w: 150, h: 22, start: 0, eol: true }];
  for (let i = 0; i < 14; i++) {
    const text = LINES[(i + p.label) % LINES.length];
    out.push({ text, x: 60, y: 110 + i * 22, w: Math.min(w - 120, text.length * 6.2), h: 12, start: i * 60, eol: true });
  }
  return out;
}

function render(d: FakeDoc, page: number, scale: number, tile: { x: number; y: number; w: number; h: number } | null): ArrayBuffer {
  const [wPt, hPt] = d.state.pageSizes[page];
  const fw = Math.max(1, Math.round(wPt * scale));
  const fh = Math.max(1, Math.round(hPt * scale));
  const t = tile ?? { x: 0, y: 0, w: fw, h: fh };
  const w = Math.min(t.w, fw - t.x);
  const h = Math.min(t.h, fh - t.y);
  const c = new OffscreenCanvas(w, h);
  const g = c.getContext('2d')!;
  g.fillStyle = '#fff';
  g.fillRect(0, 0, w, h);
  g.translate(-t.x, -t.y);
  g.scale(scale, scale);
  g.fillStyle = '#1d2b5a';
  g.font = 'bold 20px sans-serif';
  g.fillText(`Chapter ${d.pages[page].label}`, 60, 78);
  g.font = '11px serif';
  g.fillStyle = '#222';
  for (const s of segments(d, page).slice(1)) g.fillText(s.text, s.x, s.y + 10);
  g.strokeStyle = '#9ab';
  g.strokeRect(40, 40, wPt - 80, hPt - 80);
  g.fillStyle = '#e8eefc';
  g.fillRect(60, 460, wPt - 120, 160);
  g.fillStyle = '#35a';
  g.fillText('https://example.org (a link)', 70, 480);
  const img = g.getImageData(0, 0, w, h);
  const out = new ArrayBuffer(8 + img.data.length);
  const v = new DataView(out);
  v.setUint32(0, w, true);
  v.setUint32(4, h, true);
  new Uint8Array(out, 8).set(img.data);
  return out;
}

function edit(d: FakeDoc, label: string, f: (pages: FakeDoc['pages']) => FakeDoc['pages']): DocState {
  d.history.push({ label, pages: structuredClone(d.pages) });
  d.redo = [];
  d.pages = f(structuredClone(d.pages));
  d.state.revision++;
  d.state.dirty = true;
  return stateOf(d);
}

function doc(args: Record<string, unknown>): FakeDoc {
  const d = docs.get(args.doc as number);
  if (!d) throw { code: 'DOCUMENT_NOT_FOUND', message: 'DOCUMENT_NOT_FOUND' };
  return d;
}

export function installFakeBridge(): void {
  const recent = [
    { path: '/home/ada/Documents/Annual report 2025.pdf', name: 'Annual report 2025.pdf', openedAt: Date.now() / 1000 - 3600, pageCount: 48, lastPage: 11, exists: true },
    { path: '/home/ada/Downloads/invoice-3321.pdf', name: 'invoice-3321.pdf', openedAt: Date.now() / 1000 - 86400 * 3, pageCount: 2, lastPage: 0, exists: false },
  ];
  const bookmarks = new Map<string, number[]>();
  const m = createMockBridge({
    app_info: () => ({ version: '0.1.1', pdfium: 'PDFium 7350', dataDir: '/home/ada/.local/share/quorvane', userName: 'Ada Lovelace' }),
    app_licenses: () => 'PDFium licence text…',
    opened_files_take: () => [],
    library_recent: () => recent,
    library_touch: () => 0,
    library_last_page: () => null,
    library_forget: (a) => {
      recent.splice(recent.findIndex((r) => r.path === a.path), 1);
      return null;
    },
    library_clear_recent: () => (recent.length = 0, null),
    bookmarks_get: (a) => bookmarks.get(a.path as string) ?? [],
    bookmarks_toggle: (a) => {
      const list = bookmarks.get(a.path as string) ?? [];
      const p = a.page as number;
      const next = list.includes(p) ? list.filter((x) => x !== p) : [...list, p].sort((x, y) => x - y);
      bookmarks.set(a.path as string, next);
      return next;
    },
    'plugin:dialog|open': () => '/home/ada/Documents/Annual report 2025.pdf',
    'plugin:dialog|save': () => '/home/ada/Documents/copy.pdf',
    'plugin:window|is_maximized': () => false,
    'plugin:window|set_title': () => null,
    'plugin:window|start_dragging': () => null,
    'plugin:window|destroy': () => null,
    pdf_open: (a) => {
      const path = a.path as string;
      const id = nextId++;
      const n = Number(/(\d+)-pages/.exec(path)?.[1] ?? (path.includes('report') ? 48 : 6));
      const d: FakeDoc = {
        state: { id, name: path.split('/').pop()!, path, revision: 1, pageCount: n, pageSizes: [], dirty: false, canUndo: false, canRedo: false, undoLabel: null, redoLabel: null, encrypted: false, fileSize: 1_234_567 },
        pages: Array.from({ length: n }, (_, i) => ({ label: i + 1, size: (i === 3 ? [842, 595] : [595, 842]) as [number, number], rot: 0 })),
        history: [],
        redo: [],
      };
      docs.set(id, d);
      return stateOf(d);
    },
    pdf_close: (a) => docs.delete(a.doc as number),
    pdf_state: (a) => stateOf(doc(a)),
    pdf_save: (a) => {
      const d = doc(a);
      d.state.dirty = false;
      return stateOf(d);
    },
    pdf_save_as: (a) => {
      const d = doc(a);
      d.state.dirty = false;
      d.state.path = a.path as string;
      d.state.name = d.state.path.split('/').pop()!;
      return stateOf(d);
    },
    pdf_undo: (a) => stepBack(doc(a), 'history', 'redo'),
    pdf_redo: (a) => stepBack(doc(a), 'redo', 'history'),
    pdf_info: (a) => {
      const d = doc(a);
      return { title: 'Annual report', author: 'Ada Lovelace', subject: null, keywords: 'report, finance', creator: 'Writer', producer: 'LibreOffice 7.4', created: "D:20250102093000+01'00'", modified: null, version: '1.7', pageCount: d.pages.length, fileSize: 1234567, path: d.state.path, encrypted: false, pageSize: d.state.pageSizes[0], hasForm: false, canPrint: true, canCopy: true, canModify: true };
    },
    pdf_render: async (a) => {
      await new Promise((r) => setTimeout(r, 30));
      return render(doc(a), a.page as number, a.scale as number, (a.tile as never) ?? null);
    },
    pdf_render_cancel: (a) => (a.tickets as number[]).length,
    pdf_print: () => null,
    pdf_render_release: () => 0,
    pdf_page_text: (a) => ({ page: a.page, segments: segments(doc(a), a.page as number) }),
    pdf_links: (a) => (a.page === 0 ? [{ rect: { x: 60, y: 470, w: 160, h: 14 }, uri: 'https://example.org', page: null }, { rect: { x: 60, y: 60, w: 150, h: 22 }, uri: null, page: 2 }] : []),
    pdf_outline: (a): OutlineNode[] => {
      const d = doc(a);
      return [
        { title: 'Introduction', page: 0, children: [] },
        { title: 'Results', page: Math.min(2, d.pages.length - 1), children: [{ title: 'Figures', page: Math.min(3, d.pages.length - 1), children: [] }] },
        { title: 'Appendix', page: d.pages.length - 1, children: [] },
      ];
    },
    pdf_search_start: (a) => {
      const d = doc(a);
      const chan = a.onEvent as QvChannel;
      const q = (a.query as string).toLowerCase();
      let total = 0;
      const n = d.pages.length;
      const from = (a.fromPage as number) ?? 0;
      let done = 0;
      const turn = () => {
        for (let k = 0; k < 6 && done < n; k++, done++) {
          const page = (from + done) % n;
          const hits: SearchHit[] = [];
          for (const s of segments(d, page)) {
            const i = s.text.toLowerCase().indexOf(q);
            if (i >= 0 && q) {
              const cw = s.w / s.text.length;
              hits.push({ page, index: hits.length, rects: [{ x: s.x + i * cw, y: s.y, w: q.length * cw, h: s.h }], before: s.text.slice(0, i), matched: s.text.slice(i, i + q.length), after: s.text.slice(i + q.length) });
            }
          }
          if (hits.length) {
            total += hits.length;
            m.send(chan.id, { type: 'hits', page, hits });
          }
        }
        m.send(chan.id, { type: 'progress', done, total: n });
        if (done < n) setTimeout(turn, 40);
        else m.send(chan.id, { type: 'done', totalHits: total, truncated: false });
      };
      setTimeout(turn, 10);
      return 1;
    },
    pdf_search_cancel: () => null,
    pdf_pages_rotate: (a) => edit(doc(a), 'rotate_pages', (p) => p.map((x, i) => ((a.pages as number[]).includes(i) ? { ...x, rot: (x.rot + (a.degrees as number) + 360) % 360 } : x))),
    pdf_pages_delete: (a) => edit(doc(a), 'delete_pages', (p) => p.filter((_, i) => !(a.pages as number[]).includes(i))),
    pdf_pages_duplicate: (a) => edit(doc(a), 'duplicate_pages', (p) => p.flatMap((x, i) => ((a.pages as number[]).includes(i) ? [x, { ...x }] : [x]))),
    pdf_pages_reorder: (a) => edit(doc(a), 'reorder_pages', (p) => (a.order as number[]).map((i) => p[i])),
    pdf_pages_insert_blank: (a) => edit(doc(a), 'insert_blank_page', (p) => [...p.slice(0, a.at as number), { label: 0, size: [a.width as number, a.height as number], rot: 0 }, ...p.slice(a.at as number)]),
    update_check: () => ({ current: '0.1.1', latest: '0.2.0', available: true, automatic: true, ready: false }),
    update_download: async () => {
      for (let r = 0; r <= 4; r++) {
        await new Promise((res) => setTimeout(res, 300));
        m.emit('update-progress', { received: r * 250_000, total: 1_000_000 });
      }
      return null;
    },
    update_install: () => Promise.reject('UPDATE_INSTALL_FAILED: The requested operation requires elevation. (os error 740)'),
  });
  setBridge(m);
  (window as unknown as { fakeBridge: unknown }).fakeBridge = m;
}
