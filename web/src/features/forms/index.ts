// Form filling: fill in a document's fields, reset them to their defaults, or
// flatten them into the pages. A document that has fields says so when it opens.

import './style.css';
import type { DocView } from '../../ui/docview';
import { h } from '../../ui/dom';
import { registerFeature, toolItems } from '../../ui/features';
import type { Editor } from '../../ui/editor';
import { cancelOr, confirmBox, messageBox, showModal, toast } from '../../ui/overlay';
import { api, type DocState } from '../../api';
import { formsApi } from './commands';
import { fillInForm, loadFields, sessionMarks, showFormError } from './fill';
import { flattenedText } from './model';
import { noteFields, onPageMarks, pressOnPage, settleTyping } from './onpage';

function undoToast(ed: Editor, view: DocView, text: string, after: DocState, timeout?: number): void {
  toast(text, {
    timeout,
    action: 'Undo',
    onAction: () => {
      if (view.state.revision === after.revision && view.state.canUndo)
        void ed.edit(view, 'Could not undo', () => api.undo(view.id));
    },
  });
}

// Runs a form edit; its refusals are put in words of their own.
async function formEdit(ed: Editor, view: DocView, what: string, run: () => Promise<DocState>): Promise<DocState | null> {
  let refused: unknown = null;
  const state = await ed.edit(view, what, async () => {
    try {
      return await run();
    } catch (err) {
      refused = err;
      return api.state(view.id);
    }
  });
  if (refused) {
    await showFormError(refused, what);
    return null;
  }
  return state;
}

async function resetForm(ed: Editor, view: DocView): Promise<void> {
  const fields = await loadFields(view);
  if (!fields) return;
  if (!fields.length) {
    await messageBox('Reset form', 'This document has no form fields.');
    return;
  }
  const ok = await confirmBox(
    'Reset form',
    'Put every field of the form back to its default value? What was typed or ticked is cleared. You can undo this.',
    'Reset',
    true,
  );
  if (!ok) return;
  const state = await formEdit(ed, view, 'Could not reset the form', () => formsApi.reset(view.id));
  if (state) undoToast(ed, view, 'The form was reset.', state);
}

async function flattenForm(ed: Editor, view: DocView): Promise<void> {
  const fields = await loadFields(view);
  if (!fields) return;
  const all = h('input', { type: 'checkbox', checked: !fields.length });
  const body = [
    h(
      'p',
      null,
      fields.length
        ? `Flattening draws the ${fields.length === 1 ? 'field' : `${fields.length} fields`} of the form into the pages as they look now. ` +
            'The fields stop being editable: their values can no longer be changed or read as form data.'
        : 'This document has no form fields. Other annotations can still be drawn into the pages.',
    ),
    h('label', { class: 'check', 'data-testid': 'check' }, all, h('span', null, 'Also flatten comments and other annotations (links stay)')),
    h('p', { class: 'hint' }, 'You can undo this until the document is closed.'),
  ];
  const choice = await showModal({
    title: 'Flatten form',
    body,
    buttons: cancelOr('Flatten', 'danger'),
  });
  if (choice !== 'ok') return;
  const annotations = all.checked;
  let notFlattened: string[] = [];
  const state = await formEdit(ed, view, 'Could not flatten the form', async () => {
    const answer = await formsApi.flatten(view.id, annotations);
    notFlattened = answer.notFlattened ?? [];
    return answer;
  });
  // What stayed needs reading: the note stays up longer then.
  if (state) undoToast(ed, view, flattenedText(annotations, notFlattened, fields), state, notFlattened.length ? 12000 : undefined);
}

registerFeature({
  id: 'forms',
  title: 'Forms',
  order: 20,
  tools: toolItems([
    ['Fill in form…', fillInForm],
    ['Reset form', resetForm],
    ['Flatten form…', flattenForm],
  ]),
  opened: ({ editor, view }) => {
    // Listing reads the whole document; the first page is painted before it.
    view.whenFirstPageShown(() => {
      if (!view.el.isConnected) return;
      formsApi.list(view.id).then(
        (fields) => {
          if (view.el.isConnected) noteFields(view, fields);
          if (fields.length && view.el.isConnected)
            toast('This document has form fields: click a field to fill it in', { action: 'Fill in', onAction: () => void fillInForm(editor, view), timeout: 10000 });
        },
        () => undefined, // the dialog says why when the person asks for it
      );
    });
  },
  // While the fill-in panel is open it outlines the fields itself.
  pageMarks: (view, page) => {
    const marks = sessionMarks(view, page);
    return marks.length ? marks : onPageMarks(view, page);
  },
  pagePress: ({ editor, view }, at, e) => pressOnPage(editor, view, at, e),
  settle: (view) => settleTyping(view),
});
