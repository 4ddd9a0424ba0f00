// Filling a form on the page itself: a click into a field opens its editor
// right where the field is drawn (a text box, a drop-down list, a list), a
// click on a check box or radio button sets it, Tab and Shift+Tab go through
// the fields in reading order, and every value is written into the document
// (one undo step per field) as the field is left.

import { api } from '../../api';
import type { DocView } from '../../ui/docview';
import { h } from '../../ui/dom';
import type { PageMark, PagePoint } from '../../ui/features';
import type { Editor } from '../../ui/editor';
import { formsApi } from './commands';
import { showFormError } from './fill';
import {
  fieldLabel,
  initialValue,
  inputFor,
  isFillable,
  nextField,
  sameValue,
  widgetAt,
  type FieldValue,
  type FieldWidget,
  type FormField,
} from './model';

interface Known {
  revision: number;
  fields: FormField[];
}

// The fields of each document as last listed, with the revision they describe.
const known = new WeakMap<DocView, Known>();
const loading = new WeakMap<DocView, Promise<FormField[]>>();

/** Notes a listing made elsewhere (the check when a document opens). */
export function noteFields(view: DocView, fields: FormField[]): void {
  known.set(view, { revision: view.state.revision, fields });
  view.viewer.drawMarks();
}

/** The fields as the document now has them: listed again after any edit. */
async function currentFields(view: DocView): Promise<FormField[]> {
  const k = known.get(view);
  if (k && k.revision === view.state.revision) return k.fields;
  let p = loading.get(view);
  if (!p) {
    const revision = view.state.revision;
    p = formsApi.list(view.id).then(
      (fields) => {
        loading.delete(view);
        if (view.state.revision === revision) known.set(view, { revision, fields });
        return fields;
      },
      (err) => {
        loading.delete(view);
        throw err;
      },
    );
    loading.set(view, p);
  }
  return p;
}

/** Fillable fields get a light tint on the page, so that they read as places to type. */
export function onPageMarks(view: DocView, page: number): PageMark[] {
  const fields = known.get(view)?.fields ?? [];
  const out: PageMark[] = [];
  for (const f of fields) {
    if (!isFillable(f)) continue;
    for (const w of f.widgets) if (w.page === page) out.push({ rect: w.rect, className: 'ff-onpage', testid: 'ff-onpage', title: fieldLabel(f) });
  }
  return out;
}

interface Open {
  view: DocView;
  field: FormField;
  el: HTMLElement;
  /** Ends the editing; with `commit` the value shown is written first. */
  close(commit: boolean): Promise<void>;
}

let open: Open | null = null;

/** A press on a page: true when it was on a field that can be filled in. */
export function pressOnPage(ed: Editor, view: DocView, at: PagePoint, e: MouseEvent): boolean {
  if (open && open.el.contains(e.target as Node)) return true;
  const fields = known.get(view)?.fields;
  if (!fields?.length) return false;
  const hit = widgetAt(fields, at.page, at.x, at.y);
  if (!hit) return false;
  e.preventDefault();
  void editField(ed, view, hit.field.id, hit.widget.id, true);
  return true;
}

async function write(ed: Editor, view: DocView, field: FormField, value: FieldValue): Promise<boolean> {
  if (sameValue(initialValue(field), value)) return true;
  let refused: unknown = null;
  await ed.edit(view, 'Could not fill in the field', async () => {
    try {
      return await formsApi.set(view.id, field.id, inputFor(field, value));
    } catch (err) {
      refused = err;
      return api.state(view.id);
    }
  });
  if (refused) {
    await showFormError(refused, `Could not fill in “${fieldLabel(field)}”`);
    return false;
  }
  return true;
}

/** Waits (a few frames at most) until the page view has the element of a page. */
async function pageElement(view: DocView, page: number): Promise<HTMLElement | null> {
  for (let i = 0; i < 90; i++) {
    const el = view.viewer.pageElement(page);
    if (el) return el;
    await new Promise((r) => requestAnimationFrame(r));
  }
  return null;
}

/**
 * Opens the editor of a field on its page. `clicked` says the person pressed
 * on the widget: a check box then changes at once, a radio button is chosen.
 */
async function editField(ed: Editor, view: DocView, fieldId: string, widgetId: string | null, clicked: boolean): Promise<void> {
  if (open) await open.close(true);
  let fields: FormField[];
  try {
    fields = await currentFields(view);
  } catch (err) {
    await showFormError(err, 'Could not read the form fields');
    return;
  }
  const field = fields.find((f) => f.id === fieldId);
  if (!field || !isFillable(field)) return;
  const widget = field.widgets.find((w) => w.id === widgetId) ?? field.widgets[0];
  if (!widget) return;

  if (clicked && field.kind === 'checkbox') {
    await write(ed, view, field, !(initialValue(field) === true));
    return focusOnly(ed, view, field.id, widget.id);
  }
  if (clicked && field.kind === 'radio') {
    if (widget.onState) await write(ed, view, field, widget.onState);
    return focusOnly(ed, view, field.id, widget.id);
  }
  view.viewer.reveal(widget.page, widget.rect);
  const page = await pageElement(view, widget.page);
  if (!page) return;
  const control = controlFor(field);
  place(control, view, widget);
  page.append(control);

  let closed = false;
  const state: Open = {
    view,
    field,
    el: control,
    close: async (commit) => {
      if (closed) return;
      closed = true;
      if (open === state) open = null;
      const value = readControl(field, control);
      control.remove();
      if (commit && value !== null) await write(ed, view, field, value);
    },
  };
  open = state;
  wireKeys(ed, view, field, control, state);
  control.addEventListener('focusout', () => {
    // Leaving the field (a click elsewhere, another window) writes what it shows.
    setTimeout(() => {
      if (!closed && !control.contains(document.activeElement)) void state.close(true);
    }, 0);
  });
  if (field.kind === 'combo' || field.kind === 'list') control.addEventListener('change', () => void state.close(true).then(() => focusOnly(ed, view, field.id, widget.id)));
  const focusTarget = control.matches('input, textarea, select') ? control : control.querySelector<HTMLElement>('input, textarea, select');
  focusTarget?.focus({ preventScroll: true });
  if (focusTarget instanceof HTMLInputElement || focusTarget instanceof HTMLTextAreaElement) focusTarget.select();
}

/**
 * A check box or radio button that has the keyboard: outlined on the page,
 * Space sets it, Tab goes on. The page is drawn anew after a change, so the
 * outline is put on the new page element.
 */
async function focusOnly(ed: Editor, view: DocView, fieldId: string, widgetId: string): Promise<void> {
  const fields = await currentFields(view).catch(() => [] as FormField[]);
  const field = fields.find((f) => f.id === fieldId);
  const widget = field?.widgets.find((w) => w.id === widgetId);
  if (!field || !widget) return;
  if (field.kind !== 'checkbox' && field.kind !== 'radio') return;
  const page = await pageElement(view, widget.page);
  if (!page) return;
  if (open) await open.close(true);
  const ring = h('div', { class: 'ff-inplace ff-ring', 'data-testid': 'ff-inplace ff-ring', tabindex: '0', role: field.kind, 'aria-label': fieldLabel(field) });
  place(ring, view, widget);
  page.append(ring);
  let closed = false;
  const state: Open = {
    view,
    field,
    el: ring,
    close: async () => {
      closed = true;
      if (open === state) open = null;
      ring.remove();
    },
  };
  open = state;
  wireKeys(ed, view, field, ring, state);
  ring.addEventListener('keydown', (e) => {
    if (e.key !== ' ' && e.key !== 'Enter') return;
    e.preventDefault();
    e.stopPropagation();
    void state.close(false).then(() => editField(ed, view, field.id, widget.id, true));
  });
  ring.addEventListener('focusout', () => setTimeout(() => !closed && !ring.contains(document.activeElement) && void state.close(false), 0));
  ring.focus({ preventScroll: true });
}

function wireKeys(ed: Editor, view: DocView, field: FormField, el: HTMLElement, state: Open): void {
  el.addEventListener('keydown', (e) => {
    // Shift+Tab reaches the page as "Unidentified" in WebKitGTK: the key's code still says Tab.
    const tab = e.key === 'Tab' || e.code === 'Tab' || e.keyCode === 9;
    if (tab && !e.ctrlKey && !e.altKey) {
      e.preventDefault();
      e.stopPropagation();
      void (async () => {
        await state.close(true);
        const fields = await currentFields(view).catch(() => [] as FormField[]);
        const next = nextField(fields, field.id, e.shiftKey ? -1 : 1);
        if (next) {
          const w = next.widgets[0];
          if (next.kind === 'checkbox' || next.kind === 'radio') {
            view.viewer.reveal(w.page, w.rect);
            await focusOnly(ed, view, next.id, w.id);
          } else await editField(ed, view, next.id, w?.id ?? null, false);
        }
      })();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      void state.close(false).then(() => view.viewer.el.focus({ preventScroll: true }));
    } else if (e.key === 'Enter' && !(e.target instanceof HTMLTextAreaElement) && !(e.target instanceof HTMLSelectElement)) {
      if (!el.classList.contains('ff-ring')) {
        e.preventDefault();
        e.stopPropagation();
        void state.close(true).then(() => view.viewer.el.focus({ preventScroll: true }));
      }
    } else if (!e.ctrlKey && !e.metaKey && !e.altKey) {
      // Typing in a field is not a shortcut of the window (Ctrl shortcuts still are).
      e.stopPropagation();
    }
  });
}

function place(el: HTMLElement, view: DocView, widget: FieldWidget): void {
  const k = view.viewer.cssPerPt;
  const r = widget.rect;
  const size = widget.fontSize > 0 ? widget.fontSize : Math.min(12, Math.max(7, r.h * 0.62));
  Object.assign(el.style, {
    left: `${r.x * k}px`,
    top: `${r.y * k}px`,
    width: `${r.w * k}px`,
    height: `${r.h * k}px`,
    fontSize: `${size * k}px`,
  });
}

function controlFor(f: FormField): HTMLElement {
  const value = initialValue(f);
  if (f.kind === 'combo' || f.kind === 'list') {
    const select = h('select', { class: 'ff-inplace', 'data-testid': 'ff-inplace', multiple: f.kind === 'list' && f.multiSelect, 'aria-label': fieldLabel(f) });
    if (f.kind === 'list') select.size = Math.max(2, Math.min(f.options.length, 6));
    const chosen = Array.isArray(value) ? value : [String(value)];
    if (f.kind === 'combo' && !f.options.some((o) => o.value === value)) select.append(h('option', { value: '', selected: true }, ''));
    for (const o of f.options) select.append(h('option', { value: o.value, selected: chosen.includes(o.value) }, o.label || o.value));
    return select;
  }
  const common = { class: 'ff-inplace', 'data-testid': 'ff-inplace', spellcheck: !f.password, 'aria-label': fieldLabel(f) };
  const el = f.multiline ? h('textarea', common) : h('input', { ...common, type: f.password ? 'password' : 'text', autocomplete: 'off' });
  el.value = String(value);
  if (f.maxLen) el.maxLength = f.maxLen;
  return el;
}

function readControl(f: FormField, el: HTMLElement): FieldValue | null {
  if (el instanceof HTMLSelectElement) {
    if (f.kind === 'list') return [...el.selectedOptions].map((o) => o.value);
    return el.value;
  }
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) return el.value;
  return null;
}
