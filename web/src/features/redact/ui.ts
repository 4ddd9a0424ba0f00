// The redaction tools as a person meets them: marking text and areas, finding
// what to redact, reviewing the marks, applying them, and removing hidden
// information from the document.

import { api, type Area } from '../../api';
import { errorCode } from '../../logic/errors';
import { isCollapsed, orderedRange } from '../../logic/selection';
import type { DocView } from '../../ui/docview';
import { h, svgIcon } from '../../ui/dom';
import { runLongJob } from '../../ui/features';
import { errorLine, field, LengthGroup, pageScope, select } from '../../ui/forms';
import { I } from '../../ui/icons';
import type { Editor } from '../../ui/editor';
import { busy, cancelOr, confirmBox, messageBox, showError, showModal, toast } from '../../ui/overlay';
import { APPLY_JOB, FIND_JOB, redactApi } from './commands';
import { MarkStore, type NewMark, type RedactMark } from './marks';
import {
  applyOptions,
  clipToPage,
  describeAnalysis,
  describeApplyResult,
  describeRemoved,
  findQuery,
  HIDDEN_KINDS,
  hiddenCount,
  hiddenSummary,
  hitsToMarks,
  markArgs,
  PRESETS,
  RASTER_DPIS,
  sanitizeOptions,
  selectionOnPage,
  sourceLabel,
  type ApplyResult,
  type FindInput,
  type HiddenInfo,
  type HiddenKind,
  type MarkAnalysis,
  type PresetName,
  type RedactionHit,
} from './requests';

// ---- The marks of each open document ------------------------------------------------

const stores = new WeakMap<DocView, MarkStore>();

/** The marks of a document, dropped first when its pages have changed since they were made. */
export function marksOf(view: DocView): MarkStore {
  let store = stores.get(view);
  if (!store) {
    store = new MarkStore(view.state);
    stores.set(view, store);
  }
  const dropped = store.sync(view.state);
  if (dropped) {
    toast(`${plural(dropped, 'redaction mark')} removed: the pages changed under ${dropped === 1 ? 'it' : 'them'}.`);
  }
  return store;
}

function plural(n: number, one: string, many = `${one}s`): string {
  return `${n.toLocaleString('en-US')} ${n === 1 ? one : many}`;
}

function pagesOf(marks: readonly { page: number }[]): number[] {
  return [...new Set(marks.map((m) => m.page))].sort((a, b) => a - b);
}

// Texts for the codes the redaction commands add to the common ones.
const FAILURES: Record<string, string> = {
  INVALID_PATTERN: 'The pattern is not a valid regular expression. Look-arounds and back-references are not supported.',
  NO_MARKS: 'None of the marks covers an area of a page.',
  NOTHING_TO_REMOVE: 'Choose at least one kind of information to remove.',
  INVALID_COLOR: 'The colour of the boxes is not valid.',
  REDACT_FAILED: 'The redacted document could not be produced. The document was left as it was.',
  RASTER_FAILED: 'A page could not be turned into a picture. The document was left as it was.',
};

async function report(err: unknown, what: string): Promise<void> {
  const code = errorCode(err);
  if (code && FAILURES[code]) await messageBox(what, FAILURES[code]);
  else await showError(err, what);
}

function addMarks(view: DocView, store: MarkStore, list: NewMark[]): RedactMark[] {
  const fresh = store.add(list);
  view.viewer.drawMarks();
  return fresh;
}

function check(label: string, checked: boolean, hint?: string, disabled = false): { el: HTMLElement; input: HTMLInputElement } {
  const input = h('input', { type: 'checkbox', checked, disabled });
  const text = h('span', { class: 'redact-check-text' }, label, hint ? h('span', { class: 'hint' }, hint) : null);
  const el = h('label', { class: 'check', 'data-testid': 'check' }, input, text);
  return { el, input };
}

// ---- Marking ----------------------------------------------------------------------

/** Marks the selected text, page by page, with the engine's boxes of its characters. */
export async function markSelection(view: DocView): Promise<void> {
  const range = view.viewer.selection;
  if (!range || isCollapsed(range)) return;
  const { start, end } = orderedRange(range);
  const list: NewMark[] = [];
  try {
    for (let page = start.page; page <= end.page; page++) {
      const part = selectionOnPage(range, page, await view.viewer.segments(page));
      if (!part.ranges.length) continue;
      const rects = await redactApi.rects(view.id, page, part.ranges);
      list.push({ page, rects, text: part.text, source: 'selection' });
    }
  } catch (err) {
    await report(err, 'Could not mark the text');
    return;
  }
  const fresh = addMarks(view, marksOf(view), list);
  view.viewer.clearSelection();
  if (!fresh.length) toast(list.length ? 'That text is already marked.' : 'The selection holds no text that can be marked.');
  else toast(`Marked for redaction on ${plural(pagesOf(fresh).length, 'page')}. Apply the marks from the Tools menu.`);
}

const AREA_DEFAULT = { w: 144, h: 36 };

/** Marks an area whose top-left corner is the point clicked; its size is asked for. */
export async function markArea(view: DocView, at: { page: number; x: number; y: number }): Promise<void> {
  const size = view.state.pageSizes[at.page] ?? [612, 792];
  const units = new LengthGroup('mm');
  const left = units.input(at.x);
  const top = units.input(at.y);
  const width = units.input(Math.min(AREA_DEFAULT.w, size[0] - at.x) || AREA_DEFAULT.w);
  const height = units.input(Math.min(AREA_DEFAULT.h, size[1] - at.y) || AREA_DEFAULT.h);
  const err = errorLine();
  let rect: Area | null = null;
  const ok = await showModal({
    title: 'Mark area for redaction',
    className: 'redact-dialog',
    body: [
      h('p', { class: 'hint' }, `An area of page ${at.page + 1}, measured from the page's top-left corner as it is shown.`),
      h(
        'div',
        { class: 'redact-grid' },
        field('From the left', left),
        field('From the top', top),
        field('Width', width),
        field('Height', height),
      ),
      field('Unit', units.unitSelect),
      err,
    ],
    buttons: cancelOr('Mark area'),
    validate: () => {
      const [x, y, w, hgt] = [left, top, width, height].map((i) => units.readPoints(i));
      if (x === null || y === null || w === null || hgt === null) return err.show('Enter the position and the size.'), false;
      if (w <= 0 || hgt <= 0) return err.show('The width and the height must be greater than 0.'), false;
      rect = clipToPage({ x, y, w, h: hgt }, size);
      if (!rect) return err.show('The area lies outside the page.'), false;
      return true;
    },
  });
  if (ok !== 'ok' || !rect) return;
  const fresh = addMarks(view, marksOf(view), [{ page: at.page, rects: [rect], source: 'area' }]);
  toast(fresh.length ? `Area marked for redaction on page ${at.page + 1}.` : 'That area is already marked.');
}

export function removeMarksAt(view: DocView, at: { page: number; x: number; y: number }): void {
  const store = marksOf(view);
  for (const m of store.at(at.page, at.x, at.y)) store.remove(m.id);
  view.viewer.drawMarks();
}

// ---- Find and redact -----------------------------------------------------------------

// The last search is offered again: redacting often runs as several passes.
let lastFind: Omit<FindInput, 'pages'> = { text: '', matchCase: false, wholeWord: false, presets: [], pattern: '' };

async function askFind(view: DocView, problem: string | null): Promise<FindInput | null> {
  const seed = lastFind;
  const text = h('input', { type: 'text', value: seed.text, placeholder: 'Word or phrase', spellcheck: false, autofocus: true });
  const matchCase = check('Match case', seed.matchCase);
  const wholeWord = check('Whole words only', seed.wholeWord);
  const presets = PRESETS.map((p) => ({ name: p.name, ...check(p.label, seed.presets.includes(p.name), p.hint) }));
  const pattern = h('input', { type: 'text', value: seed.pattern, class: 'mono', placeholder: 'e.g. INV-\\d{6}', spellcheck: false });
  const scope = pageScope(view.viewer.current, view.selectedPages(), view.state.pageCount, 'all');
  const err = errorLine();
  err.show(problem);
  let input: FindInput | null = null;
  const ok = await showModal({
    title: 'Find and redact',
    className: 'redact-dialog redact-find',
    body: [
      h('p', { class: 'hint' }, 'Everything found is marked for redaction. Review the marks, then apply them.'),
      field('Text', text),
      h('div', { class: 'redact-checks' }, matchCase.el, wholeWord.el),
      h('fieldset', { class: 'scope', 'data-testid': 'scope' }, h('legend', null, 'Also look for'), h('div', { class: 'redact-presets' }, presets.map((p) => p.el))),
      field('Pattern', pattern, 'A regular expression, matched against the text of each page.'),
      scope.el,
      err,
    ],
    buttons: cancelOr('Find and mark'),
    validate: () => {
      const pages = scope.read();
      if (typeof pages === 'string') return err.show(pages), false;
      const all = pages.length === view.state.pageCount;
      const candidate: FindInput = {
        text: text.value,
        matchCase: matchCase.input.checked,
        wholeWord: wholeWord.input.checked,
        presets: presets.filter((p) => p.input.checked).map((p) => p.name as PresetName),
        pattern: pattern.value,
        pages: all ? null : pages,
      };
      const q = findQuery(candidate);
      if (typeof q === 'string') return err.show(q), false;
      input = candidate;
      return true;
    },
  });
  if (ok !== 'ok' || !input) return null;
  const chosen: FindInput = input;
  lastFind = { text: chosen.text, matchCase: chosen.matchCase, wholeWord: chosen.wholeWord, presets: chosen.presets, pattern: chosen.pattern };
  return chosen;
}

export async function findAndRedact(view: DocView, onReview: () => void): Promise<void> {
  // A word or phrase selected on the page is what the person most likely wants to find.
  if (view.hasSelection) {
    const selected = (await view.viewer.selectedText()).trim();
    if (selected && !selected.includes('\n')) lastFind = { ...lastFind, text: selected };
  }
  let problem: string | null = null;
  for (;;) {
    const input = await askFind(view, problem);
    if (!input) return;
    const query = findQuery(input);
    if (typeof query === 'string') return;
    let hits: RedactionHit[] | null;
    try {
      hits = await runLongJob<RedactionHit[]>(
        FIND_JOB,
        { doc: view.id, query },
        { title: 'Finding what to redact', topic: 'search', describe: (done, total) => `Page ${done} of ${total}` },
      );
    } catch (err) {
      if (errorCode(err) === 'INVALID_PATTERN') {
        problem = FAILURES.INVALID_PATTERN;
        continue;
      }
      await report(err, 'Could not search the document');
      return;
    }
    if (!hits) return;
    if (!hits.length) {
      await messageBox('Find and redact', 'Nothing was found.');
      return;
    }
    const fresh = addMarks(view, marksOf(view), hitsToMarks(hits));
    if (fresh.length) view.viewer.reveal(fresh[0].page, fresh[0].rects[0]);
    const pages = pagesOf(fresh).length;
    const found = plural(hits.length, 'match', 'matches');
    toast(
      fresh.length === hits.length
        ? `Found and marked ${found} on ${plural(pages, 'page')}.`
        : `Found ${found}; ${fresh.length ? `${plural(fresh.length, 'new mark')} on ${plural(pages, 'page')}` : 'all of them were already marked'}.`,
      { action: 'Review', onAction: onReview, timeout: 8000 },
    );
    return;
  }
}

// ---- Reviewing the marks ----------------------------------------------------------------

export async function reviewMarks(ed: Editor, view: DocView): Promise<void> {
  const store = marksOf(view);
  const body = h('div', { class: 'redact-list' });
  const summary = h('p', { class: 'hint' });
  const render = () => {
    const marks = store.all();
    summary.textContent = marks.length
      ? `${plural(marks.length, 'mark')} on ${plural(pagesOf(marks).length, 'page')}. Nothing is removed until you apply them.`
      : 'There are no redaction marks. Select text and choose “Mark for redaction” from its menu, or use Find and redact.';
    const rows = marks.map((m) =>
      h(
        'tr',
        { dataset: { mark: String(m.id) } },
        h('td', null, h('button', { type: 'button', class: 'btn link', title: 'Show on the page', onclick: () => view.viewer.reveal(m.page, m.rects[0]) }, String(m.page + 1))),
        h('td', { class: 'redact-text', title: m.text ?? '' }, m.text ?? h('span', { class: 'hint' }, 'no text')),
        h('td', null, sourceLabel(m.source)),
        h(
          'td',
          null,
          h(
            'button',
            {
              type: 'button',
              class: 'icon-btn small redact-remove',
              'data-testid': 'redact-remove',
              title: 'Remove this mark',
              'aria-label': 'Remove this mark',
              onclick: () => {
                store.remove(m.id);
                view.viewer.drawMarks();
                render();
              },
            },
            svgIcon(I.close),
          ),
        ),
      ),
    );
    body.replaceChildren(
      marks.length
        ? h('table', null, h('thead', null, h('tr', null, h('th', null, 'Page'), h('th', null, 'Text'), h('th', null, 'Kind'), h('th', null, ''))), h('tbody', null, rows))
        : '',
    );
  };
  render();
  const choice = await showModal({
    title: 'Redaction marks',
    className: 'redact-dialog',
    wide: true,
    body: [summary, body],
    buttons: [
      { label: 'Clear all', value: 'clear', kind: 'danger' },
      { label: 'Close', value: 'cancel' },
      { label: 'Apply redactions…', value: 'apply', kind: 'primary' },
    ],
    validate: async (value) => {
      if (value === 'clear') {
        if (store.size && (await confirmBox('Clear all marks', `Remove all ${plural(store.size, 'redaction mark')}?`, 'Clear all', true))) {
          store.clear();
          view.viewer.drawMarks();
          render();
        }
        return false;
      }
      return store.size > 0;
    },
  });
  if (choice === 'apply') await applyRedactions(ed, view);
}

// ---- Applying ---------------------------------------------------------------------

export async function applyRedactions(ed: Editor, view: DocView): Promise<void> {
  const store = marksOf(view);
  const marks = store.all();
  if (!marks.length) {
    await messageBox(
      'Apply redactions',
      'There are no redaction marks yet. Select text and choose “Mark for redaction” from its menu, or use Find and redact.',
    );
    return;
  }
  const args = markArgs(marks);
  const pages = store.pages();
  let analysis: MarkAnalysis[];
  try {
    analysis = await busy('Checking the marks…', redactApi.analyze(view.id, args), 'search');
  } catch (err) {
    await report(err, 'Could not check the redaction marks');
    return;
  }
  const fill = h('input', { type: 'color', value: '#000000', class: 'redact-colour' });
  const label = h('input', { type: 'text', placeholder: 'None (e.g. REDACTED)', maxlength: 60 });
  const touched = check('Also remove drawings that only touch a mark', false);
  const raster = check('Turn the marked pages into pictures', false, 'most thorough; their text can no longer be selected');
  const dpi = select(
    RASTER_DPIS.map((d) => ({ value: String(d), label: `${d} dots per inch` })),
    '200',
  );
  const dpiRow = field('Picture resolution', dpi);
  dpiRow.hidden = true;
  raster.input.addEventListener('change', () => (dpiRow.hidden = !raster.input.checked));
  const notes = describeAnalysis(analysis);
  const pageWords = pages.length === 1 ? `page ${pages[0] + 1}` : `${pages.length} pages`;
  const choice = await showModal({
    title: 'Apply redactions',
    className: 'redact-dialog redact-apply',
    body: [
      h('p', null, `${plural(marks.length, 'mark')} on ${pageWords}: what lies under them is removed and covered with a box.`),
      notes.length
        ? h('div', { class: 'redact-notes' }, h('p', null, 'On some pages more than the marked areas will go:'), h('ul', null, notes.map((n) => h('li', null, n))))
        : h('p', { class: 'hint' }, 'Only what lies under the marks will be removed.'),
      h('div', { class: 'field inline', 'data-testid': 'field' }, h('label', null, 'Box colour'), fill),
      field('Label in the boxes', label),
      touched.el,
      raster.el,
      dpiRow,
      h(
        'p',
        { class: 'redact-warning', role: 'note' },
        'Once the document is saved, the removed content cannot be recovered from the file. Until then, Undo brings it back.',
      ),
    ],
    buttons: cancelOr('Apply redactions', 'danger'),
  });
  if (choice !== 'ok') return;
  const options = applyOptions(
    { fill: fill.value, label: label.value, rasterize: raster.input.checked, dpi: Number(dpi.value), touchedPaths: touched.input.checked },
    pages,
  );
  let result: ApplyResult | null;
  try {
    result = await runLongJob<ApplyResult>(
      APPLY_JOB,
      { doc: view.id, marks: args, options },
      {
        title: 'Applying redactions',
        topic: 'trash',
        describe: (done, total) => (done < total - 1 ? `Page ${done + 1} of ${total - 1}` : 'Writing the document…'),
      },
    );
  } catch (err) {
    // A failed commit may have reopened the document.
    void api.state(view.id).then((s) => view.apply(s), () => null);
    await report(err, 'Could not apply the redactions');
    return;
  }
  if (!result) return;
  const done: ApplyResult = result;
  const state = await ed.edit(view, 'Could not apply the redactions', () => Promise.resolve(done.state), 'trash');
  if (!state) return;
  store.clear();
  view.viewer.drawMarks();
  toast(describeApplyResult(done, pages.length), {
    action: 'Undo',
    onAction: () => void ed.edit(view, 'Could not undo', () => api.undo(view.id)),
    timeout: 8000,
  });
}

// ---- Hidden information ----------------------------------------------------------------

export async function removeHiddenInfo(ed: Editor, view: DocView): Promise<void> {
  let info: HiddenInfo;
  try {
    info = await busy('Looking for hidden information…', redactApi.hiddenInfo(view.id), 'search');
  } catch (err) {
    await report(err, 'Could not look for hidden information');
    return;
  }
  if (HIDDEN_KINDS.every((k) => !hiddenCount(info, k.kind))) {
    await messageBox(
      'Remove hidden information',
      'This document carries no metadata, attachments, scripts, annotation authors or hidden layers.',
    );
    return;
  }
  const rows = HIDDEN_KINDS.map((k) => {
    const found = hiddenCount(info, k.kind) > 0;
    const input = h('input', { type: 'checkbox', checked: found, disabled: !found, dataset: { kind: k.kind } });
    const el = h(
      'label',
      { class: `redact-hidden${found ? '' : ' none'}`, 'data-testid': 'redact-hidden' },
      input,
      h('span', { class: 'redact-hidden-name', 'data-testid': 'redact-hidden-name' }, k.label, h('span', { class: 'hint' }, k.hint)),
      h('span', { class: 'redact-hidden-count', 'data-testid': 'redact-hidden-count' }, hiddenSummary(info, k.kind)),
    );
    return { kind: k.kind, input, el };
  });
  const err = errorLine();
  let chosen: HiddenKind[] = [];
  const ok = await showModal({
    title: 'Remove hidden information',
    className: 'redact-dialog',
    body: [
      h('p', null, 'Besides its pages, this document carries:'),
      h('div', { class: 'redact-hidden-list' }, rows.map((r) => r.el)),
      h('p', { class: 'hint' }, 'Tick what to remove. The pages themselves look the same afterwards.'),
      err,
    ],
    buttons: cancelOr('Remove', 'danger'),
    validate: () => {
      chosen = rows.filter((r) => r.input.checked).map((r) => r.kind);
      if (!chosen.length) return err.show(FAILURES.NOTHING_TO_REMOVE), false;
      return true;
    },
  });
  if (ok !== 'ok') return;
  let removed: HiddenInfo | null = null;
  const state = await ed.edit(
    view,
    'Could not remove the hidden information',
    async () => {
      const r = await redactApi.sanitize(view.id, sanitizeOptions(chosen));
      removed = r.removed;
      return r.state;
    },
    'trash',
  );
  if (!state || !removed) return;
  toast(describeRemoved(removed), {
    action: 'Undo',
    onAction: () => void ed.edit(view, 'Could not undo', () => api.undo(view.id)),
    timeout: 8000,
  });
}
