// Text recognition: the engine reads the text of scanned pages and writes it
// back as an invisible layer, one undoable change, so the pages become
// searchable and their text selectable.

import { api, type DocState } from '../../api';
import { invoke } from '../../bridge';
import { h } from '../../ui/dom';
import type { DocView } from '../../ui/docview';
import { longJob } from '../../ui/features';
import { errorLine, field, pageScope, select } from '../../ui/forms';
import type { Editor } from '../../ui/editor';
import { busy, cancelOr, messageBox, showError, showModal, toast } from '../../ui/overlay';
import { themeIcon } from '../../ui/theme-icons';
import { engineName, failureText, languageChoices, ocrOptions, ocrSummary, type JobDone, type OcrInfo } from './logic';
import { reportFailure } from './report';

let lastLanguage: string | null = null;

async function unavailable(text: string): Promise<void> {
  await messageBox('Recognise text', h('div', { class: 'ocr-missing' }, themeIcon('search', 'dialog-icon'), h('p', null, text)));
}

export async function recogniseText(ed: Editor, view: DocView): Promise<void> {
  let info: OcrInfo;
  try {
    info = await busy('Looking for text recognition…', invoke<OcrInfo>('pdf_ocr_info'), 'search');
  } catch (err) {
    await showError(err, 'Could not look for text recognition');
    return;
  }
  if (!info.engine || !info.languages.length) {
    await unavailable(failureText('OCR_UNAVAILABLE')!);
    return;
  }
  if (view.state.encrypted) {
    await unavailable(failureText('OCR_ENCRYPTED')!);
    return;
  }

  const choices = languageChoices(info);
  const initial = choices.some((c) => c.value === lastLanguage) ? lastLanguage! : (info.defaultLanguage ?? choices[0].value);
  const language = select(choices, initial);
  const selected = view.selectedPages();
  const several = selected.length > 1 || (selected.length === 1 && selected[0] !== view.viewer.current);
  // Scans are usually recognised whole; a selection in the thumbnails says otherwise.
  const scope = pageScope(view.viewer.current, selected, view.state.pageCount, several ? 'selected' : 'all');
  const skip = h('input', { type: 'checkbox', checked: true });
  const err = errorLine();
  let req: { language: string; pages: number[]; skipText: boolean } | null = null;
  const ok = await showModal({
    title: 'Recognise text (OCR)',
    className: 'ocr-dialog',
    body: [
      h('p', { class: 'hint' }, 'Reads the text in scanned pages and adds it invisibly, so that it can be searched, selected and copied. The pages look the same.'),
      field('Language', language, `Recognised by ${engineName(info.engine)}.`),
      scope.el,
      h('label', { class: 'check', 'data-testid': 'check' }, skip, h('span', null, 'Skip pages that already have text')),
      err,
    ],
    buttons: cancelOr('Recognise'),
    validate: () => {
      const pages = scope.read();
      if (typeof pages === 'string') return err.show(pages), false;
      req = { language: language.value, pages, skipText: skip.checked };
      return true;
    },
  });
  if (ok !== 'ok' || !req) return;
  const r: { language: string; pages: number[]; skipText: boolean } = req;
  lastLanguage = r.language;

  const before = view.state.revision;
  const total = r.pages.length;
  const result = await longJob<JobDone>(
    'pdf_ocr_start',
    { doc: view.id, options: ocrOptions(r.language, r.pages, view.state.pageCount, r.skipText) },
    {
      title: 'Recognising text',
      topic: 'search',
      describe: (done) => (done < total ? `Reading page ${r.pages[done] + 1} (${done + 1} of ${total})` : 'Adding the text to the pages…'),
      failure: 'Could not recognise the text',
      report: reportFailure,
      cancelled: 'Text recognition cancelled; the document was not changed.',
    },
  );
  if (!result) return;
  const state = result.state as DocState;
  // The job has already written the layer; applying its state brings the undo step, the dirty mark and the pages.
  const applied = await ed.edit(view, 'Could not show the recognised text', async () => state, 'search');
  if (!applied) return;
  const summary = ocrSummary(before, applied.revision, total, result.skipped);
  if (applied.revision !== before) {
    toast(summary, { action: 'Undo', onAction: () => void ed.edit(view, 'Could not undo', () => api.undo(view.id)), timeout: 8000 });
  } else {
    await messageBox('Recognise text', summary);
  }
}
