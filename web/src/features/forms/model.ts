// The form fields as the engine lists them, and the pure rules of the fill-in
// dialog: the order in which fields are shown, the value each control starts
// with, what counts as a change, and the input sent for a changed field.

import type { Area } from '../../api';
import type { PageMark } from '../../ui/features';

export type FieldKind = 'text' | 'checkbox' | 'radio' | 'combo' | 'list' | 'button' | 'signature';

export interface FieldWidget {
  id: string;
  page: number;
  /** Page points, top-left origin, rotation applied: the space of the page view. */
  rect: Area;
  onState: string | null;
  checked: boolean;
  fontSize: number;
  align: number;
}

export interface FieldOption {
  value: string;
  label: string;
}

export interface FormField {
  id: string;
  name: string;
  kind: FieldKind;
  value: string;
  values: string[];
  options: FieldOption[];
  readOnly: boolean;
  required: boolean;
  multiline: boolean;
  password: boolean;
  multiSelect: boolean;
  editable: boolean;
  comb: boolean;
  maxLen: number | null;
  tooltip: string | null;
  widgets: FieldWidget[];
}

/** What one field is set to: the engine reads only the key that fits the field's kind. */
export interface FieldInput {
  value?: string;
  values?: string[];
  checked?: boolean;
}

/** A control's value: text (text, combo box, radio group), ticked or not (check box), a selection (list box). */
export type FieldValue = string | boolean | string[];

export interface PageGroup {
  page: number;
  fields: FormField[];
}

/** The page a field is shown under: that of its first widget. */
export function fieldPage(f: FormField): number {
  return f.widgets[0]?.page ?? 0;
}

// Reading order as the engine sorts its list: page, then bands 4 points high, then x to a tenth of a point.
function readingKey(f: FormField): [number, number, number] {
  const w = f.widgets[0];
  if (!w) return [0, 0, 0];
  const row = Math.sign(w.rect.y) * Math.round(Math.abs(w.rect.y) * 0.25) || 0;
  const col = Math.trunc(w.rect.x * 10) || 0;
  return [w.page, row, col];
}

/** Fields by page (pages ascending), each page's fields in reading order; equal places keep the list's order. */
export function groupByPage(fields: readonly FormField[]): PageGroup[] {
  const keyed = fields.map((f, i) => ({ f, i, k: readingKey(f) }));
  keyed.sort((a, b) => a.k[0] - b.k[0] || a.k[1] - b.k[1] || a.k[2] - b.k[2] || a.i - b.i);
  const groups: PageGroup[] = [];
  for (const { f, k } of keyed) {
    const last = groups[groups.length - 1];
    if (last && last.page === k[0]) last.fields.push(f);
    else groups.push({ page: k[0], fields: [f] });
  }
  return groups;
}

/** Whether a person can change the field here (push buttons and signatures are filled elsewhere). */
export function isFillable(f: FormField): boolean {
  return !f.readOnly && f.kind !== 'button' && f.kind !== 'signature';
}

/** The name shown for a field: its tooltip when it has one (written for people), else its full name. */
export function fieldLabel(f: FormField): string {
  return f.tooltip?.trim() || f.name.trim() || 'Unnamed field';
}

export function kindLabel(kind: FieldKind): string {
  switch (kind) {
    case 'text':
      return 'Text';
    case 'checkbox':
      return 'Check box';
    case 'radio':
      return 'Radio buttons';
    case 'combo':
      return 'Drop-down list';
    case 'list':
      return 'List';
    case 'button':
      return 'Button';
    case 'signature':
      return 'Signature';
  }
}

/**
 * Text as the engine will store it: line breaks only in multi-line fields
 * (elsewhere each becomes a space), cut to the field's maximum length
 * (characters, not bytes) unless it is a comb. Carriage returns, which PDF writers use for line
 * breaks, read as line feeds, as the text box shows them.
 */
export function normaliseText(f: FormField, text: string): string {
  let t = text.replace(/\r\n?/g, '\n');
  if (!f.multiline) t = t.replace(/\n/g, ' ');
  // A comb counts its cells in whole clusters (a letter with its marks) and
  // the engine refuses a value that does not fit, with a sentence: cutting
  // code points here would drop a tone mark or a vowel sign unseen.
  if (f.kind === 'text' && f.maxLen && !f.comb) {
    const chars = [...t];
    if (chars.length > f.maxLen) t = chars.slice(0, f.maxLen).join('');
  }
  return t;
}

/** The choices of a radio group: each distinct on state of its widgets, labelled by the options when they match up. */
export function radioChoices(f: FormField): FieldOption[] {
  const out: FieldOption[] = [];
  const labelled = f.options.length === f.widgets.length;
  f.widgets.forEach((w, i) => {
    if (w.onState === null || out.some((o) => o.value === w.onState)) return;
    const label = labelled ? f.options[i].label.trim() : '';
    out.push({ value: w.onState, label: label || w.onState });
  });
  return out;
}

/** The value a field's control starts with. */
export function initialValue(f: FormField): FieldValue {
  switch (f.kind) {
    case 'checkbox':
      return f.widgets.some((w) => w.checked) || (f.value !== '' && f.value !== 'Off');
    case 'radio':
      return f.value === 'Off' ? '' : f.value;
    case 'list':
      return orderedSelection(f, f.values.length ? f.values : f.value ? [f.value] : []);
    case 'text':
    case 'combo':
      return normaliseText(f, f.value);
    default:
      return f.value;
  }
}

// A list box's selection in option order, without repeats; items that are no option are dropped (the engine does too).
function orderedSelection(f: FormField, items: readonly string[]): string[] {
  return f.options.map((o) => o.value).filter((v, i, all) => items.includes(v) && all.indexOf(v) === i);
}

export function sameValue(a: FieldValue, b: FieldValue): boolean {
  if (Array.isArray(a) && Array.isArray(b)) {
    const x = [...a].sort();
    const y = [...b].sort();
    return x.length === y.length && x.every((v, i) => v === y[i]);
  }
  return a === b;
}

/** The input that sets a field to a control's value. */
export function inputFor(f: FormField, value: FieldValue): FieldInput {
  switch (f.kind) {
    case 'checkbox':
      return { checked: value === true };
    case 'list': {
      const items = Array.isArray(value) ? value : typeof value === 'string' && value ? [value] : [];
      const sel = orderedSelection(f, items);
      return { values: f.multiSelect ? sel : sel.slice(0, 1) };
    }
    default:
      return { value: typeof value === 'string' ? (f.kind === 'radio' ? value : normaliseText(f, value)) : '' };
  }
}

export interface FieldChange {
  field: FormField;
  input: FieldInput;
}

/**
 * The fields whose control differs from the field's value, in the order the
 * dialog shows them, each with the input that sets it. Fields that cannot be
 * filled in, controls that were not read, and a radio group left with no
 * choice (a group cannot be set to "none") give nothing.
 */
export function changesFrom(fields: readonly FormField[], values: ReadonlyMap<string, FieldValue>): FieldChange[] {
  const out: FieldChange[] = [];
  for (const group of groupByPage(fields)) {
    for (const f of group.fields) {
      const v = values.get(f.id);
      if (v === undefined || !isFillable(f)) continue;
      if (f.kind === 'radio' && v === '') continue;
      const now = f.kind === 'text' || f.kind === 'combo' ? normaliseText(f, String(v)) : v;
      if (sameValue(initialValue(f), now)) continue;
      out.push({ field: f, input: inputFor(f, now) });
    }
  }
  return out;
}

/** Rectangles of the fields' widgets on one page; the focused field's stand out. */
export function fieldMarks(fields: readonly FormField[], page: number, focused: string | null): PageMark[] {
  const out: PageMark[] = [];
  for (const f of fields) {
    for (const w of f.widgets) {
      if (w.page !== page) continue;
      const cls = ['ff-mark', isFillable(f) ? '' : 'locked', f.id === focused ? 'focused' : ''].filter(Boolean).join(' ');
      out.push({ rect: w.rect, className: cls, testid: 'ff-mark', title: fieldLabel(f) });
    }
  }
  return out;
}

/** "2 fields on page 1", "5 fields on 3 pages". */
export function describeFields(groups: readonly PageGroup[]): string {
  const n = groups.reduce((s, g) => s + g.fields.length, 0);
  const fields = n === 1 ? 'one field' : `${n} fields`;
  if (groups.length === 1) return `${fields} on page ${groups[0].page + 1}`;
  return `${fields} on ${groups.length} pages`;
}

/**
 * The sentence after Flatten. `notFlattened` names the annotations the engine
 * could not draw (they have no appearance) and so left in place; those that
 * are widgets of the fields listed before are counted as fields, the rest as
 * annotations.
 */
export function flattenedText(annotations: boolean, notFlattened: readonly string[], fields: readonly FormField[]): string {
  const done = annotations ? 'The form and annotations were flattened.' : 'The form was flattened.';
  if (!notFlattened.length) return done;
  const left = new Set(notFlattened);
  const fieldsLeft = fields.filter((f) => f.widgets.some((w) => left.has(w.id))).length;
  const widgetsLeft = notFlattened.filter((id) => fields.some((f) => f.widgets.some((w) => w.id === id))).length;
  const othersLeft = notFlattened.length - widgetsLeft;
  const count = (n: number, one: string, many: string) => (n === 1 ? `1 ${one}` : `${n} ${many}`);
  const parts = [
    fieldsLeft ? count(fieldsLeft, 'field', 'fields') : '',
    othersLeft ? count(othersLeft, 'annotation', 'annotations') : '',
  ].filter(Boolean);
  const one = fieldsLeft + othersLeft === 1;
  return (
    `${done} ${parts.join(' and ')} ${one ? 'stays' : 'stay'} as ${one ? 'it was' : 'they were'}: ` +
    `${one ? 'it has' : 'they have'} no appearance that could be drawn into the page.`
  );
}

/** Sentences for the refusals of the form commands; null for codes the general messages cover. */
export function formErrorText(code: string | null): string | null {
  switch (code) {
    case 'FIELD_READ_ONLY':
      return 'This field is read-only and cannot be filled in.';
    case 'INVALID_FIELD_VALUE':
      return 'This value is not one of the field’s choices.';
    case 'FIELD_NOT_FOUND':
      return 'The field is no longer in the document. Open the form again to see its fields as they are now.';
    case 'NOTHING_TO_FLATTEN':
      return 'There is nothing to flatten: the document has no form fields.';
    default:
      return null;
  }
}

/** The fillable field and its widget under a point of a page (points, top-left origin), if any. */
export function widgetAt(
  fields: readonly FormField[],
  page: number,
  x: number,
  y: number,
): { field: FormField; widget: FieldWidget } | null {
  for (const field of fields) {
    if (!isFillable(field)) continue;
    for (const widget of field.widgets) {
      const r = widget.rect;
      if (widget.page === page && x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h) return { field, widget };
    }
  }
  return null;
}

/** The fillable fields in the order Tab goes through them: page by page, in reading order. */
export function tabOrder(fields: readonly FormField[]): FormField[] {
  return groupByPage(fields).flatMap((g) => g.fields.filter(isFillable));
}

/** The field Tab (step 1) or Shift+Tab (step -1) goes to from `id`; it wraps around. */
export function nextField(fields: readonly FormField[], id: string, step: 1 | -1): FormField | null {
  const order = tabOrder(fields);
  if (!order.length) return null;
  const i = order.findIndex((f) => f.id === id);
  if (i < 0) return order[0];
  return order[(i + step + order.length) % order.length];
}
