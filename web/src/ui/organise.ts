// The page commands: rotate, delete, duplicate, move, insert blank pages or
// files, crop, resize, extract, split, and merging files into a new document.

import { api, type SplitMode } from '../api';
import { openDialog, saveDialog } from '../bridge';
import { errorCode } from '../logic/errors';
import { baseName, dirName, ensurePdfExtension, stripPdfExtension } from '../logic/format';
import { formatRanges, positionsAfter, positionsOfCopies } from '../logic/pages';
import {
  describeSize,
  matchPaper,
  PAPERS,
  paperSize,
  validPageSize,
  type Orientation,
} from '../logic/paper';
import { h } from './dom';
import type { DocView } from './docview';
import type { Editor } from './editor';
import { askPassword, errorLine, field, LengthGroup, numberInput, pageScope, select, showOrderedFiles } from './forms';
import { busy, cancelOr, messageBox, showError, showModal, toast } from './overlay';

const PDF_FILTER = [{ name: 'PDF documents', extensions: ['pdf', 'PDF'] }];
const INSERT_FILTERS = [
  { name: 'PDF documents and images', extensions: ['pdf', 'PDF', 'png', 'PNG', 'jpg', 'JPG', 'jpeg', 'JPEG'] },
  { name: 'PDF documents', extensions: ['pdf', 'PDF'] },
  { name: 'Images', extensions: ['png', 'PNG', 'jpg', 'JPG', 'jpeg', 'JPEG'] },
];

function pagesText(pages: number[]): string {
  return pages.length === 1 ? `page ${pages[0] + 1}` : `${pages.length} pages`;
}

export async function rotatePages(ed: Editor, view: DocView, degrees: number): Promise<void> {
  const pages = view.targetPages();
  await ed.edit(view, 'Could not rotate the pages', () => api.rotate(view.id, pages, degrees));
}

export async function deletePages(ed: Editor, view: DocView): Promise<void> {
  const pages = view.targetPages();
  if (pages.length >= view.state.pageCount) {
    await messageBox('Delete pages', 'A document must keep at least one page.');
    return;
  }
  const state = await ed.edit(view, 'Could not delete the pages', () => api.deletePages(view.id, pages), 'trash');
  if (state) {
    const next = Math.min(Math.min(...pages), state.pageCount - 1);
    view.selectPages([next]);
    view.viewer.goToPage(next);
    toast(`Deleted ${pagesText(pages)}.`, { action: 'Undo', onAction: () => void ed.edit(view, 'Could not undo', () => api.undo(view.id)) });
  }
}

export async function duplicatePages(ed: Editor, view: DocView): Promise<void> {
  const pages = view.targetPages();
  const state = await ed.edit(view, 'Could not duplicate the pages', () => api.duplicate(view.id, pages));
  if (state) view.selectPages(positionsOfCopies(pages));
}

export async function reorderPages(ed: Editor, view: DocView, order: number[], moved: number[]): Promise<void> {
  const state = await ed.edit(view, 'Could not move the pages', () => api.reorder(view.id, order));
  if (state) view.selectPages(positionsAfter(order, moved));
}

// ---- Insert ----------------------------------------------------------------

function positionChoice(view: DocView): { el: HTMLElement; read(): number | string } {
  const current = view.viewer.current;
  const pages = view.targetPages();
  const where = select(
    [
      { value: 'after', label: 'After page' },
      { value: 'before', label: 'Before page' },
    ],
    'after',
  );
  const page = numberInput(Math.max(...pages, current) + 1, { min: 1, step: 1, width: '6em' });
  const n = view.state.pageCount;
  return {
    el: h('div', { class: 'field inline', 'data-testid': 'field' }, h('label', null, 'Insert'), where, page, h('span', { class: 'hint' }, `of ${n}`)),
    read() {
      const p = Number(page.value);
      if (!Number.isInteger(p) || p < 1 || p > n) return `Enter a page number from 1 to ${n}.`;
      return where.value === 'after' ? p : p - 1;
    },
  };
}

export async function insertBlank(ed: Editor, view: DocView): Promise<void> {
  const pos = positionChoice(view);
  const ref = view.state.pageSizes[view.viewer.current] ?? [612, 792];
  const units = new LengthGroup('mm');
  const sizeChoice = select(
    [
      { value: 'same', label: `Same as the current page: ${describeSize(ref[0], ref[1])}` },
      ...PAPERS.map((p) => ({ value: p.name, label: `${p.name} (${describeSize(p.width, p.height).replace(/ \(.*\)$/, '')})` })),
      { value: 'custom', label: 'Custom size' },
    ],
    'same',
  );
  const orient = select<Orientation>(
    [
      { value: 'portrait', label: 'Portrait' },
      { value: 'landscape', label: 'Landscape' },
    ],
    ref[0] > ref[1] ? 'landscape' : 'portrait',
  );
  const w = units.input(ref[0]);
  const hgt = units.input(ref[1]);
  const custom = h('div', { class: 'field inline', 'data-testid': 'field', hidden: true }, h('label', null, 'Size'), w, h('span', null, '×'), hgt, units.unitSelect);
  const orientRow = field('Orientation', orient);
  const update = () => {
    custom.hidden = sizeChoice.value !== 'custom';
    orientRow.hidden = sizeChoice.value === 'same' || sizeChoice.value === 'custom';
  };
  sizeChoice.addEventListener('change', update);
  update();
  const err = errorLine();
  let result: { at: number; width: number; height: number } | null = null;
  const ok = await showModal({
    title: 'Insert blank page',
    body: [pos.el, field('Page size', sizeChoice), orientRow, custom, err],
    buttons: cancelOr('Insert'),
    validate: () => {
      const at = pos.read();
      if (typeof at === 'string') return err.show(at), false;
      let size: [number, number];
      if (sizeChoice.value === 'same') size = [ref[0], ref[1]];
      else if (sizeChoice.value === 'custom') {
        const a = units.readPoints(w);
        const b = units.readPoints(hgt);
        if (a === null || b === null) return err.show('Enter the width and the height.'), false;
        size = [a, b];
      } else size = paperSize(PAPERS.find((p) => p.name === sizeChoice.value)!, orient.value as Orientation);
      if (!validPageSize(size[0], size[1])) {
        return err.show('Each side must be between 36 and 14,400 points (about 13 mm to 5 m).'), false;
      }
      result = { at, width: size[0], height: size[1] };
      return true;
    },
  });
  if (ok !== 'ok' || !result) return;
  const r: { at: number; width: number; height: number } = result;
  const state = await ed.edit(view, 'Could not insert the page', () => api.insertBlank(view.id, r.at, r.width, r.height));
  if (state) {
    view.selectPages([r.at]);
    view.viewer.goToPage(r.at);
  }
}

/** Inserts files chosen in a dialog, or `paths` (dropped on the thumbnails) at `at`. */
export async function insertFiles(_ed: Editor, view: DocView, paths?: string[], at?: number): Promise<void> {
  let files = paths;
  if (!files) {
    files = await openDialog({ title: 'Insert files', multiple: true, filters: INSERT_FILTERS, defaultPath: dirName(view.state.path) || undefined });
    if (!files.length) return;
  }
  let index = at;
  if (index === undefined) {
    const pos = positionChoice(view);
    const err = errorLine();
    const list = h('ul', { class: 'file-list' }, files.map((f) => h('li', null, baseName(f))));
    let chosen = 0;
    const ok = await showModal({
      title: files.length === 1 ? 'Insert a file' : `Insert ${files.length} files`,
      body: [list, pos.el, err],
      buttons: cancelOr('Insert'),
      validate: () => {
        const v = pos.read();
        if (typeof v === 'string') return err.show(v), false;
        chosen = v;
        return true;
      },
    });
    if (ok !== 'ok') return;
    index = chosen;
  }
  const list = files;
  const where = index;
  let password: string | undefined;
  for (;;) {
    try {
      const r = await busy('Inserting files…', api.insertFiles(view.id, where, list, password), 'files');
      view.apply(r.state);
      const inserted = Array.from({ length: r.inserted }, (_, i) => where + i);
      if (inserted.length) {
        view.selectPages(inserted);
        view.viewer.goToPage(where);
      }
      toast(`Inserted ${r.inserted === 1 ? 'one page' : `${r.inserted} pages`}.`);
      return;
    } catch (err) {
      const code = errorCode(err);
      // The document was restored after the failed attempt; its state moved on.
      void api.state(view.id).then((s) => view.apply(s), () => null);
      if (code === 'PASSWORD_REQUIRED' || code === 'PASSWORD_INCORRECT') {
        const pw = await askPassword(list.length === 1 ? baseName(list[0]) : 'a file to insert', code === 'PASSWORD_INCORRECT');
        if (pw === null) return;
        password = pw;
        continue;
      }
      await showError(err, 'Could not insert the files');
      return;
    }
  }
}

// ---- Crop and resize -----------------------------------------------------------

export async function cropPages(ed: Editor, view: DocView): Promise<void> {
  const units = new LengthGroup('mm');
  const top = units.input(0);
  const right = units.input(0);
  const bottom = units.input(0);
  const left = units.input(0);
  const scope = pageScope(view.viewer.current, view.selectedPages(), view.state.pageCount);
  const err = errorLine();
  const grid = h(
    'div',
    { class: 'margin-grid' },
    h('div', { class: 'm-top' }, field('Top', top)),
    h('div', { class: 'm-left' }, field('Left', left)),
    h('div', { class: 'm-page' }, h('div', { class: 'page-sketch' })),
    h('div', { class: 'm-right' }, field('Right', right)),
    h('div', { class: 'm-bottom' }, field('Bottom', bottom)),
  );
  let req: { pages: number[]; margins: { top: number; right: number; bottom: number; left: number } } | null = null;
  const ok = await showModal({
    title: 'Crop pages',
    body: [
      h('p', { class: 'hint' }, 'Trim margins off the pages as they are shown. Cropping hides content; it does not delete it.'),
      grid,
      field('Unit', units.unitSelect),
      scope.el,
      err,
    ],
    buttons: cancelOr('Crop'),
    validate: () => {
      const pages = scope.read();
      if (typeof pages === 'string') return err.show(pages), false;
      const m = [top, right, bottom, left].map((i) => units.readPoints(i));
      if (m.some((v) => v === null || v < 0)) return err.show('Margins must be numbers of zero or more.'), false;
      const [t, r, b, l] = m as number[];
      for (const p of pages) {
        const [w, hh] = view.state.pageSizes[p] ?? [0, 0];
        if (w - l - r < 18 || hh - t - b < 18) {
          return err.show(`Page ${p + 1} would become smaller than 18 points (about 6 mm).`), false;
        }
      }
      req = { pages, margins: { top: t, right: r, bottom: b, left: l } };
      return true;
    },
  });
  if (ok !== 'ok' || !req) return;
  const r: { pages: number[]; margins: { top: number; right: number; bottom: number; left: number } } = req;
  await ed.edit(view, 'Could not crop the pages', () => api.crop(view.id, r.pages, r.margins));
}

export async function resizePages(ed: Editor, view: DocView): Promise<void> {
  const ref = view.state.pageSizes[view.viewer.current] ?? [612, 792];
  const match = matchPaper(ref[0], ref[1]);
  const units = new LengthGroup('mm');
  const paper = select(
    [...PAPERS.map((p) => ({ value: p.name, label: p.name })), { value: 'custom', label: 'Custom size' }],
    match ? match.paper.name : 'A4',
  );
  const orient = select<Orientation>(
    [
      { value: 'portrait', label: 'Portrait' },
      { value: 'landscape', label: 'Landscape' },
    ],
    ref[0] > ref[1] ? 'landscape' : 'portrait',
  );
  const w = units.input(ref[0]);
  const hh = units.input(ref[1]);
  const sync = () => {
    if (paper.value === 'custom') return;
    const [a, b] = paperSize(PAPERS.find((p) => p.name === paper.value)!, orient.value as Orientation);
    units.set(w, a);
    units.set(hh, b);
  };
  paper.addEventListener('change', sync);
  orient.addEventListener('change', sync);
  const manual = () => (paper.value = 'custom');
  w.addEventListener('input', manual);
  hh.addEventListener('input', manual);
  sync();
  const scope = pageScope(view.viewer.current, view.selectedPages(), view.state.pageCount);
  const err = errorLine();
  let req: { pages: number[]; width: number; height: number } | null = null;
  const ok = await showModal({
    title: 'Resize pages',
    body: [
      h('p', { class: 'hint' }, 'The content of each page is scaled to fit the new size and centred on it.'),
      h('div', { class: 'field inline', 'data-testid': 'field' }, h('label', null, 'Paper'), paper, orient),
      h('div', { class: 'field inline', 'data-testid': 'field' }, h('label', null, 'Size'), w, h('span', null, '×'), hh, units.unitSelect),
      scope.el,
      err,
    ],
    buttons: cancelOr('Resize'),
    validate: () => {
      const pages = scope.read();
      if (typeof pages === 'string') return err.show(pages), false;
      const a = units.readPoints(w);
      const b = units.readPoints(hh);
      if (a === null || b === null || !validPageSize(a, b)) {
        return err.show('Each side must be between 36 and 14,400 points (about 13 mm to 5 m).'), false;
      }
      req = { pages, width: a, height: b };
      return true;
    },
  });
  if (ok !== 'ok' || !req) return;
  const r: { pages: number[]; width: number; height: number } = req;
  await ed.edit(view, 'Could not resize the pages', () => api.resize(view.id, r.pages, r.width, r.height));
}

// ---- Extract, split, merge ---------------------------------------------------

export async function extractPages(ed: Editor, view: DocView): Promise<void> {
  const scope = pageScope(view.viewer.current, view.selectedPages(), view.state.pageCount);
  const err = errorLine();
  let pages: number[] = [];
  const ok = await showModal({
    title: 'Extract pages',
    body: [h('p', { class: 'hint' }, 'Copies pages into a new PDF file. This document is not changed.'), scope.el, err],
    buttons: cancelOr('Choose file…'),
    validate: () => {
      const p = scope.read();
      if (typeof p === 'string') return err.show(p), false;
      pages = p;
      return true;
    },
  });
  if (ok !== 'ok') return;
  const dir = dirName(view.state.path);
  const suggested = `${stripPdfExtension(view.state.name)} (pages ${formatRanges(pages).replace(/, /g, ',')}).pdf`;
  const target = await saveDialog({
    title: 'Extract pages to',
    defaultPath: dir ? `${dir}/${suggested}` : suggested,
    filters: PDF_FILTER,
  });
  if (!target) return;
  const path = ensurePdfExtension(target);
  try {
    await busy('Extracting pages…', api.extract(view.id, pages, path), 'document');
    toast(`Extracted ${pagesText(pages)} to “${baseName(path)}”.`, { action: 'Open', onAction: () => void ed.openPath(path) });
  } catch (e) {
    await showError(e, 'Could not extract the pages');
  }
}

export async function splitDocument(ed: Editor, view: DocView): Promise<void> {
  const name = `split${Date.now()}`;
  const radio = (value: string, label: string, checked = false) =>
    h('label', { class: 'radio' }, h('input', { type: 'radio', name, value, checked }), h('span', null, label));
  const ranges = h('input', { type: 'text', class: 'range-input', 'data-testid': 'range-input', placeholder: 'e.g. 1-3, 4-8, 9-', spellcheck: false });
  const every = numberInput(Math.max(1, Math.ceil(view.state.pageCount / 2)), { min: 1, step: 1, width: '6em' });
  const err = errorLine();
  const body = [
    h('p', { class: 'hint' }, 'Writes each part as a new PDF file into a folder. This document is not changed.'),
    h(
      'fieldset',
      { class: 'scope', 'data-testid': 'scope' },
      h('legend', null, 'Split'),
      h('div', { class: 'radio-row' }, radio('ranges', 'By page ranges:', true), ranges),
      h('div', { class: 'radio-row' }, radio('every', 'Every'), every, h('span', null, 'pages')),
      radio('bookmarks', 'At each top-level bookmark'),
    ),
    err,
  ];
  ranges.addEventListener('focus', () => ((body[1] as HTMLElement).querySelector<HTMLInputElement>('input[value=ranges]')!.checked = true));
  every.addEventListener('focus', () => ((body[1] as HTMLElement).querySelector<HTMLInputElement>('input[value=every]')!.checked = true));
  let mode: SplitMode | null = null;
  const ok = await showModal({
    title: 'Split document',
    body,
    buttons: cancelOr('Choose folder…'),
    validate: () => {
      const kind = (body[1] as HTMLElement).querySelector<HTMLInputElement>('input[type=radio]:checked')!.value;
      if (kind === 'ranges') {
        if (!ranges.value.trim()) return err.show('Enter the page ranges of the parts, such as 1-3, 4-8, 9-.'), false;
        mode = { mode: 'ranges', ranges: ranges.value };
      } else if (kind === 'every') {
        const n = Number(every.value);
        if (!Number.isInteger(n) || n < 1) return err.show('Enter a whole number of pages, 1 or more.'), false;
        mode = { mode: 'every', pages: n };
      } else mode = { mode: 'bookmarks' };
      return true;
    },
  });
  if (ok !== 'ok' || !mode) return;
  const chosen: SplitMode = mode;
  const [dir] = await openDialog({ title: 'Split into folder', directory: true, defaultPath: dirName(view.state.path) || undefined });
  if (!dir) return;
  try {
    const written = await busy('Splitting the document…', api.split(view.id, chosen, dir), 'projects');
    const list = h(
      'ul',
      { class: 'file-list' },
      written.map((p) => {
        const open = h('button', { type: 'button', class: 'btn link' }, 'Open');
        open.addEventListener('click', () => void ed.openPath(p));
        return h('li', null, h('span', null, baseName(p)), open);
      }),
    );
    await messageBox('Document split', h('div', null, h('p', null, `Wrote ${written.length} file${written.length === 1 ? '' : 's'} to ${dir}:`), list));
  } catch (e) {
    await showError(e, 'Could not split the document');
  }
}

/** Merge files into a new document: choose and order the files, then the target. */
export async function mergeFiles(ed: Editor, initial: string[]): Promise<void> {
  const files = [...initial];
  const list = h('ul', { class: 'merge-list' });
  const err = errorLine();
  const render = () => {
    showOrderedFiles(
      list,
      files,
      (i, what) => {
        if (what === 'remove') files.splice(i, 1);
        else files.splice(what === 'up' ? i - 1 : i + 1, 0, ...files.splice(i, 1));
      },
      'No files yet.',
      render,
    );
  };
  render();
  const add = h('button', { type: 'button', class: 'btn' }, 'Add files…');
  add.addEventListener('click', async () => {
    const more = await openDialog({ title: 'Add files to merge', multiple: true, filters: PDF_FILTER });
    files.push(...more);
    render();
  });
  const ok = await showModal({
    title: 'Merge files',
    body: [
      h('p', { class: 'hint' }, 'Joins the files, in this order, into a new PDF document. Each file is read as it is saved on disk.'),
      list,
      add,
      err,
    ],
    buttons: cancelOr('Merge…'),
    validate: () => {
      if (files.length < 2) return err.show('Choose at least two files.'), false;
      return true;
    },
    wide: true,
  });
  if (ok !== 'ok') return;
  const dir = dirName(files[0]);
  const target = await saveDialog({ title: 'Save merged document as', defaultPath: dir ? `${dir}/Merged.pdf` : 'Merged.pdf', filters: PDF_FILTER });
  if (!target) return;
  const path = ensurePdfExtension(target);
  try {
    const state = await busy('Merging files…', api.merge(files, path), 'links');
    await ed.adopt(state);
  } catch (e) {
    if (errorCode(e) === 'PASSWORD_REQUIRED') {
      await messageBox('Could not merge the files', 'One of the files is protected by a password. Open it, save an unprotected copy, and merge that copy.');
      return;
    }
    await showError(e, 'Could not merge the files');
  }
}
