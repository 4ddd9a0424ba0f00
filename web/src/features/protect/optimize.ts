// Reduce file size: the optimiser's level and passes chosen in a dialog, run
// as a long job with progress and Cancel, then the sizes before and after.
// The smaller version either replaces the open document (one undoable step)
// or is written to a new file.

import type { DocState } from '../../api';
import { saveDialog } from '../../bridge';
import { errorCode } from '../../logic/errors';
import { dirName, ensurePdfExtension, formatBytes, stripPdfExtension } from '../../logic/format';
import { h } from '../../ui/dom';
import type { DocView } from '../../ui/docview';
import { runLongJob } from '../../ui/features';
import { errorLine, numberInput } from '../../ui/forms';
import type { Editor } from '../../ui/editor';
import { cancelOr, messageBox, showError, showModal, toast } from '../../ui/overlay';
import {
  buildOptimizeOptions,
  describeSaving,
  describeWork,
  DPI_RANGE,
  failureText,
  LEVELS,
  percentSaved,
  QUALITY_RANGE,
  type OptimizeChoice,
  type OptimizeLevel,
  type OptimizeOptions,
  type OptimizeResult,
} from './logic';

const PDF_FILTER = [{ name: 'PDF documents', extensions: ['pdf', 'PDF'] }];

let formId = 0;

function switchBox(name: string, label: string, hint: string): { el: HTMLElement; box: HTMLInputElement } {
  const box = h('input', { type: 'checkbox', checked: true, name });
  return { el: h('label', { class: 'check opt-switch', 'data-testid': 'check' }, box, h('span', null, h('span', null, label), h('small', { class: 'hint' }, hint))), box };
}

/** Tools ▸ Reduce file size…. */
export async function reduceFileSize(ed: Editor, view: DocView): Promise<void> {
  const group = `opt-level${++formId}`;
  const levels = h(
    'fieldset',
    { class: 'scope opt-levels', 'data-testid': 'scope opt-levels' },
    h('legend', null, 'Image quality'),
    LEVELS.map((l) =>
      h(
        'label',
        { class: 'radio opt-level', 'data-testid': 'opt-level' },
        h('input', { type: 'radio', name: group, value: l.value, checked: l.value === 'balanced' }),
        h('span', null, h('span', { class: 'opt-level-name' }, l.label), h('small', { class: 'hint' }, l.hint)),
      ),
    ),
  );
  const dpi = numberInput(150, { min: DPI_RANGE.min, step: 1, width: '6em' });
  const quality = numberInput(72, { min: QUALITY_RANGE.min, step: 1, width: '5em' });
  dpi.max = String(DPI_RANGE.max);
  quality.max = String(QUALITY_RANGE.max);
  const custom = h(
    'div',
    { class: 'field inline opt-custom', 'data-testid': 'field opt-custom' },
    h('label', null, 'Resolution'),
    dpi,
    h('span', null, 'dpi'),
    h('label', { class: 'opt-quality-label' }, 'Quality'),
    quality,
    h('span', { class: 'hint' }, `(${QUALITY_RANGE.min}–${QUALITY_RANGE.max})`),
  );
  const level = () => (levels.querySelector<HTMLInputElement>('input[type=radio]:checked')?.value ?? 'balanced') as OptimizeLevel;

  const images = switchBox('images', 'Reduce images', 'Scale down images finer than the resolution above and compress them again.');
  const fonts = switchBox('fonts', 'Shrink embedded fonts', 'Keep only the characters the document uses.');
  const dedupe = switchBox('dedupe', 'Merge duplicates', 'Store repeated images and other identical data once.');
  const packing = switchBox('object-streams', 'Compress the document structure', 'Pack small objects together (readers from 2003 on open it).');
  const sync = () => {
    custom.hidden = level() !== 'custom';
    levels.classList.toggle('off', !images.box.checked);
  };
  levels.addEventListener('change', sync);
  images.box.addEventListener('change', sync);
  sync();

  const target = `opt-target${formId}`;
  const radio = (value: string, label: string, checked: boolean) =>
    h('label', { class: 'radio' }, h('input', { type: 'radio', name: target, value, checked }), h('span', null, label));
  const where = h(
    'fieldset',
    { class: 'scope', 'data-testid': 'scope' },
    h('legend', null, 'Result'),
    radio('replace', 'Replace this document (you can undo it; save to keep it)', true),
    radio('file', 'Save as a new file…', false),
  );

  const err = errorLine();
  let options: OptimizeOptions | null = null;
  const ok = await showModal({
    title: 'Reduce file size',
    className: 'protect-optimize',
    testid: 'protect-optimize',
    body: [
      h('p', { class: 'hint' }, `“${view.state.name}” takes ${formatBytes(view.state.fileSize)} on disk. The pages keep their text and layout.`),
      levels,
      custom,
      h('div', { class: 'opt-switches' }, images.el, fonts.el, dedupe.el, packing.el),
      where,
      err,
    ],
    buttons: cancelOr('Reduce'),
    validate: () => {
      const choice: OptimizeChoice = {
        level: level(),
        dpi: dpi.value,
        quality: quality.value,
        images: images.box.checked,
        fonts: fonts.box.checked,
        dedupe: dedupe.box.checked,
        objectStreams: packing.box.checked,
      };
      const built = buildOptimizeOptions(choice, null);
      if ('error' in built) return err.show(built.error), false;
      options = built.options;
      return true;
    },
    wide: true,
  });
  if (ok !== 'ok' || !options) return;
  const chosen: OptimizeOptions = options;
  if (where.querySelector<HTMLInputElement>('input:checked')?.value === 'file') {
    const dir = dirName(view.state.path);
    const name = `${stripPdfExtension(view.state.name)} (smaller).pdf`;
    const path = await saveDialog({ title: 'Save the smaller version as', defaultPath: dir ? `${dir}/${name}` : name, filters: PDF_FILTER });
    if (!path) return;
    chosen.path = ensurePdfExtension(path);
  }
  await runOptimize(ed, view, chosen);
}

async function runOptimize(ed: Editor, view: DocView, options: OptimizeOptions): Promise<void> {
  let result: OptimizeResult<DocState> | null;
  try {
    result = await runLongJob<OptimizeResult<DocState>>('pdf_optimize_start', { doc: view.id, options }, {
      title: 'Reducing the file size',
      topic: 'media',
      describe: (done, total) => `Image ${done} of ${total}`,
    });
  } catch (e) {
    const text = failureText(errorCode(e));
    if (text) await messageBox('Could not reduce the file size', text);
    else await showError(e, 'Could not reduce the file size');
    return;
  }
  if (!result) {
    toast('Reducing the file size was cancelled. The document was not changed.');
    return;
  }
  const r = result;
  if (!r.path && r.state) {
    // The result carries the document's new state; undo and the dirty mark follow it.
    const state = r.state;
    if (!(await ed.edit(view, 'Could not reduce the file size', async () => state))) return;
  }
  await showSummary(ed, r);
}

async function showSummary(ed: Editor, r: OptimizeResult<DocState>): Promise<void> {
  const smaller = r.after < r.before;
  const work = describeWork(r);
  const body: HTMLElement[] = [
    h(
      'div',
      { class: 'opt-sizes' },
      h('div', { class: 'opt-size' }, h('small', null, 'Before'), h('strong', { class: 'opt-before', 'data-testid': 'opt-before' }, formatBytes(r.before))),
      h('div', { class: 'opt-arrow' }, '→'),
      h('div', { class: 'opt-size' }, h('small', null, 'After'), h('strong', { class: 'opt-after', 'data-testid': 'opt-after' }, formatBytes(r.after))),
      smaller ? h('div', { class: 'opt-percent' }, `−${percentSaved(r.before, r.after)}%`) : null,
    ),
    h('p', { class: 'opt-saving', 'data-testid': 'opt-saving' }, describeSaving(r)),
  ];
  if (work.length) body.push(h('ul', { class: 'opt-work' }, work.map((w) => h('li', null, w))));
  if (r.path) body.push(h('p', { class: 'hint' }, smaller ? `Saved as ${r.path}.` : `${r.path} holds an unchanged copy.`));
  else if (smaller) body.push(h('p', { class: 'hint' }, 'The change takes effect in the file when you save the document. Undo brings the original back.'));
  const buttons = r.path
    ? [
        { label: 'Close', value: 'cancel' },
        { label: 'Open', value: 'open', kind: 'primary' as const },
      ]
    : [{ label: 'OK', value: 'ok', kind: 'primary' as const }];
  const pressed = await showModal({ title: smaller ? 'File size reduced' : 'File size', className: 'protect-optimize-done', testid: 'protect-optimize-done', body, buttons });
  if (pressed === 'open' && r.path) await ed.openPath(r.path);
}
