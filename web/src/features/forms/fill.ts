// The "Fill in form" dialog: every field of the document, page by page, with
// the control that fits its kind. While it is open the fields are outlined on
// the pages and the view follows the field being edited.

import { api, type DocState } from '../../api';
import { describeError } from '../../logic/errors';
import type { DocView } from '../../ui/docview';
import { h } from '../../ui/dom';
import type { Editor } from '../../ui/editor';
import type { PageMark } from '../../ui/features';
import { busy, cancelOr, messageBox, showError, showModal, toast } from '../../ui/overlay';
import { formsApi } from './commands';
import {
  changesFrom,
  describeFields,
  fieldLabel,
  fieldMarks,
  formErrorText,
  groupByPage,
  initialValue,
  isFillable,
  kindLabel,
  radioChoices,
  type FieldValue,
  type FormField,
} from './model';

interface Control {
  el: HTMLElement;
  /** The element a label points at, when there is one. */
  target: HTMLElement | null;
  read(): FieldValue;
}

let nextId = 0;

// The dialog that is open, for the marks over the pages.
let session: { view: DocView; fields: FormField[]; focused: string | null } | null = null;

export function sessionMarks(view: DocView, page: number): PageMark[] {
  if (!session || session.view !== view) return [];
  return fieldMarks(session.fields, page, session.focused);
}

function textControl(f: FormField, disabled: boolean): Control {
  const value = String(initialValue(f));
  const common = { class: 'ff-text', disabled, spellcheck: f.kind === 'text' && !f.password };
  const el = f.multiline
    ? h('textarea', { ...common, rows: 2 })
    : h('input', { ...common, type: f.password ? 'password' : 'text', autocomplete: 'off' });
  el.value = value;
  if (f.kind === 'text' && f.maxLen) el.maxLength = f.maxLen;
  return { el, target: el, read: () => el.value };
}

function checkControl(f: FormField, disabled: boolean): Control {
  const box = h('input', { type: 'checkbox', disabled, checked: initialValue(f) === true });
  return { el: h('div', { class: 'ff-check' }, box), target: box, read: () => box.checked };
}

function radioControl(f: FormField, disabled: boolean): Control {
  const name = `ff-radio-${++nextId}`;
  const current = initialValue(f);
  const choices = radioChoices(f);
  const el = h(
    'div',
    { class: 'ff-radios', role: 'radiogroup' },
    choices.map((c) =>
      h(
        'label',
        { class: 'radio' },
        h('input', { type: 'radio', name, value: c.value, disabled, checked: c.value === current }),
        h('span', null, c.label),
      ),
    ),
  );
  if (!choices.length) el.append(h('span', { class: 'hint' }, 'This group has no choices to pick.'));
  return {
    el,
    target: null,
    read: () => el.querySelector<HTMLInputElement>('input:checked')?.value ?? '',
  };
}

function comboControl(f: FormField, disabled: boolean): Control {
  const current = String(initialValue(f));
  if (f.editable) {
    // Any text is allowed; the options are suggestions.
    const list = h('datalist', { id: `ff-list-${++nextId}` }, f.options.map((o) => h('option', { value: o.value }, o.label)));
    const input = h('input', { type: 'text', class: 'ff-text', disabled, autocomplete: 'off' });
    input.setAttribute('list', list.id);
    input.value = current;
    return { el: h('div', { class: 'ff-combo' }, input, list), target: input, read: () => input.value };
  }
  const options = [{ value: '', label: '(none)' }, ...f.options];
  // A value the options do not offer is still shown as the field's value.
  if (current && !f.options.some((o) => o.value === current)) options.push({ value: current, label: current });
  const sel = h(
    'select',
    { class: 'ff-select', disabled },
    options.map((o) => h('option', { value: o.value, selected: o.value === current }, o.label || o.value)),
  );
  return { el: sel, target: sel, read: () => sel.value };
}

function listControl(f: FormField, disabled: boolean): Control {
  const current = initialValue(f) as string[];
  const sel = h(
    'select',
    { class: 'ff-select ff-listbox', disabled, multiple: f.multiSelect, size: Math.min(Math.max(f.options.length, 2), 6) },
    f.options.map((o) => h('option', { value: o.value, selected: current.includes(o.value) }, o.label || o.value)),
  );
  if (!f.multiSelect && !current.length) sel.selectedIndex = -1;
  return { el: sel, target: sel, read: () => [...sel.selectedOptions].map((o) => o.value) };
}

function noteControl(f: FormField): Control {
  const text =
    f.kind === 'signature'
      ? f.value
        ? 'Signed. Signatures cannot be changed here.'
        : 'Not signed. Signatures cannot be added here.'
      : 'A button: there is nothing to fill in.';
  return { el: h('span', { class: 'ff-note' }, text), target: null, read: () => f.value };
}

function controlFor(f: FormField): Control {
  const disabled = !isFillable(f);
  switch (f.kind) {
    case 'text':
      return textControl(f, disabled);
    case 'checkbox':
      return checkControl(f, disabled);
    case 'radio':
      return radioControl(f, disabled);
    case 'combo':
      return comboControl(f, disabled);
    case 'list':
      return listControl(f, disabled);
    default:
      return noteControl(f);
  }
}

function fieldRow(f: FormField, control: Control, onFocus: () => void): HTMLElement {
  const id = control.target ? control.target.id || (control.target.id = `ff-field-${++nextId}`) : undefined;
  const label = fieldLabel(f);
  const badges = [
    f.required ? h('span', { class: 'ff-badge required', title: 'This field is required' }, 'Required') : null,
    f.readOnly ? h('span', { class: 'ff-badge' }, 'Read-only') : null,
  ];
  const row = h(
    'div',
    {
      class: `ff-row${isFillable(f) ? '' : ' locked'}`,
      'data-testid': 'ff-row',
      dataset: { field: f.id, kind: f.kind },
      title: label !== f.name && f.name ? `${kindLabel(f.kind)} “${f.name}”` : kindLabel(f.kind),
    },
    h('div', { class: 'ff-label', 'data-testid': 'ff-label' }, h(id ? 'label' : 'span', id ? { for: id } : null, label), ...badges),
    h('div', { class: 'ff-control', 'data-testid': 'ff-control' }, control.el),
  );
  row.addEventListener('focusin', onFocus);
  row.addEventListener('pointerdown', onFocus);
  return row;
}

/** Lists the fields; null (after saying why) when that failed. */
export async function loadFields(view: DocView): Promise<FormField[] | null> {
  try {
    return await busy('Reading the form…', formsApi.list(view.id), 'document');
  } catch (err) {
    await showError(err, 'Could not read the form fields');
    return null;
  }
}

/** Shows a refusal of a form command, in words that fit it when the general messages have none. */
export async function showFormError(err: unknown, what: string): Promise<void> {
  const text = formErrorText(describeError(err).code);
  if (text) await messageBox(what, text);
  else await showError(err, what);
}

export async function fillInForm(ed: Editor, view: DocView): Promise<void> {
  const fields = await loadFields(view);
  if (!fields) return;
  if (!fields.length) {
    await messageBox('Fill in form', 'This document has no form fields.');
    return;
  }
  const groups = groupByPage(fields);
  const controls = new Map<string, Control>();
  const sess = { view, fields, focused: null as string | null };
  const focus = (f: FormField) => {
    if (sess.focused === f.id) return;
    sess.focused = f.id;
    view.viewer.drawMarks();
    const w = f.widgets[0];
    if (w) view.viewer.reveal(w.page, w.rect);
  };
  const list = h(
    'div',
    { class: 'ff-list' },
    groups.map((g) =>
      h(
        'section',
        { class: 'ff-page', 'data-testid': 'ff-page', dataset: { page: String(g.page) } },
        h('h3', null, `Page ${g.page + 1}`),
        g.fields.map((f) => {
          const c = controlFor(f);
          controls.set(f.id, c);
          return fieldRow(f, c, () => focus(f));
        }),
      ),
    ),
  );
  const fillable = fields.filter(isFillable).length;
  session = sess;
  view.viewer.drawMarks();
  let result: string | null;
  try {
    result = await showModal({
      title: 'Fill in form',
      body: [
        h(
          'p',
          { class: 'hint' },
          `${capitalise(describeFields(groups))}${fillable < fields.length ? `, ${fillable} of them can be filled in` : ''}. ` +
            'The changes are written into the document when you apply them, and can be undone.',
        ),
        list,
      ],
      buttons: cancelOr('Apply'),
      className: 'ff-dialog',
    testid: 'ff-dialog',
    });
  } finally {
    session = null;
    view.viewer.drawMarks();
  }
  if (result !== 'ok') return;
  const values = new Map<string, FieldValue>();
  for (const [id, c] of controls) values.set(id, c.read());
  const changes = changesFrom(fields, values);
  if (!changes.length) return;

  // One call per field: each is a step of its own in the history.
  const outcome: { done: number; failed: { field: FormField; err: unknown } | null } = { done: 0, failed: null };
  const state = await ed.edit(view, 'Could not fill in the form', async () => {
    let last: DocState | null = null;
    for (const c of changes) {
      try {
        last = await formsApi.set(view.id, c.field.id, c.input);
        outcome.done++;
      } catch (err) {
        outcome.failed = { field: c.field, err };
        break;
      }
    }
    // A refused value leaves the document as it was before that field (its revision moved on).
    return outcome.failed || !last ? api.state(view.id) : last;
  });
  const { done, failed } = outcome;
  if (failed) {
    const rest = changes.length - done - 1;
    await showFormError(
      failed.err,
      `Could not fill in “${fieldLabel(failed.field)}”${rest > 0 ? ` (${rest} more change${rest === 1 ? ' was' : 's were'} not applied)` : ''}`,
    );
  }
  if (state && done) {
    toast(done === 1 ? 'Filled in one field.' : `Filled in ${done} fields.`, {
      action: 'Undo',
      onAction: () => void undoSteps(ed, view, state, done),
    });
  }
}

/** Undoes the steps of one Apply, as long as nothing else was done since. */
async function undoSteps(ed: Editor, view: DocView, after: DocState, steps: number): Promise<void> {
  if (view.state.revision !== after.revision) {
    await messageBox('Undo', 'The document changed since the form was filled in. Use Undo in the toolbar instead.');
    return;
  }
  await ed.edit(view, 'Could not undo', async () => {
    let s = view.state;
    for (let i = 0; i < steps && s.canUndo; i++) s = await api.undo(view.id);
    return s;
  });
}

function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}
