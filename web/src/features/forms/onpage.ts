// Filling a form on the page itself: a click into a field opens its editor
// right where the field is drawn (a text box, a drop-down list, a list), a
// click on a check box or radio button sets it, Tab and Shift+Tab go through
// the fields in reading order, and every value is written into the document
// (one undo step per field) as the field is left.
//
// Nothing typed may be lost, however busy the engine is: the next field's
// editor is open and has the keyboard before the key that leads to it has
// been handled, and the values are written behind, in order (session.ts).

import type { DocView } from '../../ui/docview';
import { h } from '../../ui/dom';
import type { PageMark, PagePoint } from '../../ui/features';
import type { Editor } from '../../ui/editor';
import { fieldLabel, isFillable, nextField, widgetAt, type FieldValue, type FieldWidget, type FormField } from './model';
import { formSession } from './session';

/** Notes a listing made elsewhere (the check when a document opens). */
export function noteFields(view: DocView, fields: FormField[]): void {
  formSession(view).noteListing(fields, view.state.revision);
  view.viewer.drawMarks();
}

/** Fillable fields get a light tint on the page, so that they read as places to type. */
export function onPageMarks(view: DocView, page: number): PageMark[] {
  const out: PageMark[] = [];
  for (const f of formSession(view).fields) {
    if (!isFillable(f)) continue;
    for (const w of f.widgets) if (w.page === page) out.push({ rect: w.rect, className: 'ff-onpage', testid: 'ff-onpage', title: fieldLabel(f) });
  }
  return out;
}

interface Open {
  view: DocView;
  field: FormField;
  el: HTMLElement;
  /** Ends the editing; with `commit` the value shown is written (queued behind the others). */
  finish(commit: boolean): void;
  /** Writes the value shown and stays open. */
  write(): void;
}

let open: Open | null = null;

/**
 * Resolves once what was typed on the pages of `view` is in the document:
 * the value of a field still open is written now (it stays open), as
 * leaving it would, so that a save right after typing keeps it.
 */
export function settleTyping(view: DocView): Promise<unknown> {
  if (open?.view === view) open.write();
  return formSession(view).settled();
}

/** A press on a page: true when it was on a field that can be filled in. */
export function pressOnPage(ed: Editor, view: DocView, at: PagePoint, e: MouseEvent): boolean {
  if (open && open.el.contains(e.target as Node)) return true;
  const session = formSession(view);
  if (!session.current) void session.refresh().then(() => view.viewer.drawMarks(), () => undefined);
  const hit = widgetAt(session.fields, at.page, at.x, at.y);
  if (!hit) return false;
  e.preventDefault();
  activate(ed, view, hit.field, hit.widget, true);
  return true;
}

/**
 * Opens the editor of a field on its page, at once. `clicked` says the
 * person pressed on the widget: a check box then changes, a radio button is
 * chosen. The editor open before is left (its value written) only after the
 * new one has the keyboard.
 */
function activate(ed: Editor, view: DocView, field: FormField, widget: FieldWidget, clicked: boolean): void {
  const session = formSession(view);
  const previous = open;
  if (field.kind === 'checkbox' || field.kind === 'radio') {
    if (clicked) {
      const value: FieldValue = field.kind === 'checkbox' ? session.value(field) !== true : (widget.onState ?? '');
      if (field.kind === 'checkbox' || widget.onState) void session.commit(ed, field, value);
    }
    open = ring(ed, view, field, widget);
  } else {
    view.viewer.reveal(widget.page, widget.rect);
    open = editor(ed, view, field, widget);
  }
  previous?.finish(true);
}

/** Puts an editor on its page, or (while the page has no element yet) out of sight, where it already takes keys. */
function mount(view: DocView, widget: FieldWidget, el: HTMLElement, focus: HTMLElement): void {
  const place = (page: HTMLElement) => {
    const k = view.viewer.cssPerPt;
    const r = widget.rect;
    const size = widget.fontSize > 0 ? widget.fontSize : Math.min(12, Math.max(7, r.h * 0.62));
    el.classList.remove('ff-holding');
    Object.assign(el.style, { left: `${r.x * k}px`, top: `${r.y * k}px`, width: `${r.w * k}px`, height: `${r.h * k}px`, fontSize: `${size * k}px` });
    page.append(el);
  };
  const page = view.viewer.pageElement(widget.page);
  if (page) {
    place(page);
    focus.focus({ preventScroll: true });
    return;
  }
  el.classList.add('ff-holding');
  view.viewer.el.append(el);
  focus.focus({ preventScroll: true });
  const wait = (tries: number) => {
    if (!el.isConnected) return;
    const target = view.viewer.pageElement(widget.page);
    if (!target) {
      if (tries > 0) requestAnimationFrame(() => wait(tries - 1));
      return;
    }
    // Moved in one go between two keys: what was typed and the caret come along.
    const had = document.activeElement === focus;
    const text = focus instanceof HTMLInputElement || focus instanceof HTMLTextAreaElement ? focus : null;
    const [from, to] = text ? [text.selectionStart, text.selectionEnd] : [null, null];
    place(target);
    if (had) focus.focus({ preventScroll: true });
    if (text && from !== null && to !== null) text.setSelectionRange(from, to);
  };
  requestAnimationFrame(() => wait(120));
}

function editor(ed: Editor, view: DocView, field: FormField, widget: FieldWidget): Open {
  const session = formSession(view);
  const control = controlFor(field, session.value(field));
  let closed = false;
  const state: Open = {
    view,
    field,
    el: control,
    finish: (commit) => {
      if (closed) return;
      closed = true;
      if (open === state) open = null;
      const value = readControl(field, control);
      control.remove();
      if (commit && value !== null) void session.commit(ed, field, value);
    },
    write: () => {
      const value = readControl(field, control);
      if (!closed && value !== null) void session.commit(ed, field, value);
    },
  };
  wireKeys(ed, view, field, control, state);
  control.addEventListener('focusout', () => {
    // Leaving the field (a click elsewhere, another window) writes what it shows.
    setTimeout(() => {
      if (!closed && !control.contains(document.activeElement)) state.finish(true);
    }, 0);
  });
  // A choice from a list is written at once; the list stays for Tab.
  if (field.kind === 'combo' || field.kind === 'list') {
    control.addEventListener('change', () => {
      const value = readControl(field, control);
      if (value !== null) void session.commit(ed, field, value);
    });
  }
  mount(view, widget, control, control);
  if (control instanceof HTMLInputElement || control instanceof HTMLTextAreaElement) control.select();
  return state;
}

/**
 * A check box or radio button that has the keyboard: outlined on the page,
 * Space sets it, Tab goes on. It stays while its value is written.
 */
function ring(ed: Editor, view: DocView, field: FormField, widget: FieldWidget): Open {
  const session = formSession(view);
  const el = h('div', { class: 'ff-inplace ff-ring', 'data-testid': 'ff-inplace ff-ring', tabindex: '0', role: field.kind, 'aria-label': fieldLabel(field) });
  let closed = false;
  const state: Open = {
    view,
    field,
    el,
    finish: () => {
      closed = true;
      if (open === state) open = null;
      el.remove();
    },
    write: () => undefined,
  };
  wireKeys(ed, view, field, el, state);
  el.addEventListener('keydown', (e) => {
    if (e.key !== ' ' && e.key !== 'Enter') return;
    e.preventDefault();
    e.stopPropagation();
    if (field.kind === 'checkbox') void session.commit(ed, field, session.value(field) !== true);
    else if (widget.onState) void session.commit(ed, field, widget.onState);
  });
  el.addEventListener('focusout', () => setTimeout(() => !closed && !el.contains(document.activeElement) && state.finish(false), 0));
  view.viewer.reveal(widget.page, widget.rect);
  mount(view, widget, el, el);
  return state;
}

function wireKeys(ed: Editor, view: DocView, field: FormField, el: HTMLElement, state: Open): void {
  el.addEventListener('keydown', (e) => {
    // Shift+Tab reaches the page as "Unidentified" in WebKitGTK: the key's code still says Tab.
    const tab = e.key === 'Tab' || e.code === 'Tab' || e.keyCode === 9;
    if (tab && !e.ctrlKey && !e.altKey) {
      e.preventDefault();
      e.stopPropagation();
      const session = formSession(view);
      // The order and places of the fields do not change with their values:
      // the next one is known now, whatever the engine is still writing.
      const next = nextField(session.fields, field.id, e.shiftKey ? -1 : 1);
      const widget = next?.widgets[0];
      if (next && widget) activate(ed, view, next, widget, false);
      else state.finish(true);
    } else if (e.key === 'Escape') {
      // Esc leaves the field and keeps what was typed, as it does in a
      // note's popup: throwing the value away would leave nothing to undo.
      e.preventDefault();
      e.stopPropagation();
      state.finish(true);
      view.viewer.el.focus({ preventScroll: true });
    } else if (e.key === 'Enter' && !(e.target instanceof HTMLTextAreaElement) && !(e.target instanceof HTMLSelectElement)) {
      if (!el.classList.contains('ff-ring')) {
        e.preventDefault();
        e.stopPropagation();
        state.finish(true);
        view.viewer.el.focus({ preventScroll: true });
      }
    } else if (!e.ctrlKey && !e.metaKey && !e.altKey) {
      // Typing in a field is not a shortcut of the window (Ctrl shortcuts still are).
      e.stopPropagation();
    }
  });
}

function controlFor(f: FormField, value: FieldValue): HTMLElement {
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
  // A comb's cells hold clusters, not the UTF-16 units maxLength counts.
  if (f.maxLen && !f.comb) el.maxLength = f.maxLen;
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
