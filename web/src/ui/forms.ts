// Building blocks of the dialogs: labelled fields, unit-aware number inputs,
// the choice of pages a command acts on, the password prompt and the rows of
// a list of files put in order.

import { baseName } from '../logic/format';
import { formatRanges, parsePageList } from '../logic/pages';
import { fromPoints, roundForUnit, toPoints, type Unit } from '../logic/paper';
import { h, svgIcon } from './dom';
import { I } from './icons';
import { cancelOr, showModal } from './overlay';

let fieldId = 0;

export function field(label: string, control: HTMLElement, hint?: string): HTMLElement {
  const id = control.id || `f${++fieldId}`;
  control.id = id;
  return h('div', { class: 'field', 'data-testid': 'field' }, h('label', { for: id }, label), control, hint ? h('div', { class: 'hint' }, hint) : null);
}

export function numberInput(value: number, opts: { min?: number; step?: number; width?: string } = {}): HTMLInputElement {
  return h('input', {
    type: 'number',
    class: 'num',
    'data-testid': 'num',
    value: String(value),
    min: opts.min !== undefined ? String(opts.min) : undefined,
    step: String(opts.step ?? 'any'),
    style: opts.width ? { width: opts.width } : undefined,
  });
}

export function select<T extends string>(options: { value: T; label: string }[], value: T): HTMLSelectElement {
  return h(
    'select',
    null,
    options.map((o) => h('option', { value: o.value, selected: o.value === value }, o.label)),
  );
}

export function errorLine(): HTMLElement & { show(text: string | null): void } {
  const el = h('div', { class: 'form-error', 'data-testid': 'form-error', role: 'alert', hidden: true }) as unknown as HTMLElement & {
    show(text: string | null): void;
  };
  el.show = (text) => {
    el.textContent = text ?? '';
    el.hidden = !text;
  };
  return el;
}

/** Number inputs that hold lengths in points but show them in the unit chosen beside them. */
export class LengthGroup {
  unit: Unit;
  readonly unitSelect: HTMLSelectElement;
  private inputs: { input: HTMLInputElement; points: number }[] = [];

  constructor(unit: Unit = 'mm') {
    this.unit = unit;
    this.unitSelect = select<Unit>(
      [
        { value: 'mm', label: 'millimetres' },
        { value: 'in', label: 'inches' },
        { value: 'pt', label: 'points' },
      ],
      unit,
    );
    this.unitSelect.addEventListener('change', () => {
      const next = this.unitSelect.value as Unit;
      for (const entry of this.inputs) {
        const pts = this.readPoints(entry.input);
        if (pts !== null) entry.input.value = String(roundForUnit(fromPoints(pts, next), next));
      }
      this.unit = next;
    });
  }

  input(points: number): HTMLInputElement {
    const input = numberInput(roundForUnit(fromPoints(points, this.unit), this.unit), { min: 0 });
    this.inputs.push({ input, points });
    return input;
  }

  set(input: HTMLInputElement, points: number): void {
    input.value = String(roundForUnit(fromPoints(points, this.unit), this.unit));
  }

  readPoints(input: HTMLInputElement): number | null {
    const v = Number(input.value.replace(',', '.'));
    if (input.value.trim() === '' || !Number.isFinite(v)) return null;
    return toPoints(v, this.unit);
  }
}

export type ScopeKind = 'current' | 'selected' | 'all' | 'custom';

/** The "which pages" choice of the page commands. */
export function pageScope(
  current: number,
  selected: number[],
  pageCount: number,
  initial?: ScopeKind,
  customText?: string,
): { el: HTMLElement; read(): number[] | string; kind(): ScopeKind; customText(): string } {
  const name = `scope${++fieldId}`;
  // The thumbnails' selection is offered (and preferred) unless it is just the page being read.
  const multi = selected.length > 0 && !(selected.length === 1 && selected[0] === current);
  const start: ScopeKind = initial ?? (multi ? 'selected' : 'current');
  const custom = h('input', {
    type: 'text',
    class: 'range-input',
    'data-testid': 'range-input',
    placeholder: 'e.g. 1-3, 5',
    value: customText ?? (multi ? formatRanges(selected) : String(current + 1)),
    spellcheck: false,
  });
  const radio = (kind: ScopeKind, label: string, disabled = false) => {
    const r = h('input', { type: 'radio', name, value: kind, checked: kind === start, disabled });
    return h('label', { class: 'radio' }, r, h('span', null, label));
  };
  const el = h(
    'fieldset',
    { class: 'scope', 'data-testid': 'scope' },
    h('legend', null, 'Pages'),
    radio('current', `Current page (${current + 1})`),
    multi ? radio('selected', `Selected page${selected.length > 1 ? 's' : ''} (${formatRanges(selected)})`) : null,
    radio('all', pageCount > 1 ? `All pages (1-${pageCount})` : 'All pages'),
    h('div', { class: 'radio-row' }, radio('custom', 'Pages:'), custom),
  );
  custom.addEventListener('focus', () => {
    (el.querySelector(`input[value="custom"]`) as HTMLInputElement).checked = true;
  });
  const kind = () => (el.querySelector('input[type=radio]:checked') as HTMLInputElement | null)?.value as ScopeKind;
  return {
    el,
    kind,
    customText: () => custom.value,
    read() {
      const kind = (el.querySelector('input[type=radio]:checked') as HTMLInputElement | null)?.value as ScopeKind;
      if (kind === 'current') return [current];
      if (kind === 'selected') return [...selected];
      if (kind === 'all') return Array.from({ length: pageCount }, (_, i) => i);
      const r = parsePageList(custom.value, pageCount);
      return 'error' in r ? r.error : r.pages;
    },
  };
}

/** Asks for a document's password; null when the person cancels. */
export async function askPassword(name: string, wrong: boolean): Promise<string | null> {
  const input = h('input', { type: 'password', autocomplete: 'off', autofocus: true });
  const show = h('input', { type: 'checkbox' });
  show.addEventListener('change', () => (input.type = show.checked ? 'text' : 'password'));
  const result = await showModal({
    title: 'Password required',
    body: [
      h('p', null, wrong ? `The password for “${name}” is not correct. Try again:` : `“${name}” is protected. Enter its password to open it:`),
      field('Password', input),
      h('label', { class: 'check', 'data-testid': 'check' }, show, h('span', null, 'Show password')),
    ],
    buttons: cancelOr('Open'),
  });
  return result === 'ok' ? input.value : null;
}

/**
 * One row of a list of files the user puts in order: its place, its name, and
 * buttons to move it up or down or take it out. `act` changes the list; the
 * caller then draws the list again (`changed`).
 */
function orderedFileRow(
  path: string,
  index: number,
  count: number,
  act: (what: 'up' | 'down' | 'remove') => void,
  changed: () => void,
): HTMLLIElement {
  const b = (icon: string, title: string, what: 'up' | 'down' | 'remove', disabled = false) => {
    const btn = h('button', { type: 'button', class: 'icon-btn small', title, 'aria-label': `${title}: ${baseName(path)}`, disabled });
    btn.append(svgIcon(icon));
    btn.addEventListener('click', () => {
      act(what);
      changed();
    });
    return btn;
  };
  return h(
    'li',
    null,
    h('span', { class: 'merge-index' }, String(index + 1)),
    h('span', { class: 'merge-name', 'data-testid': 'merge-name', title: path }, baseName(path)),
    b(I.up, 'Move up', 'up', index === 0),
    b(I.down, 'Move down', 'down', index === count - 1),
    b(I.close, 'Remove', 'remove'),
  );
}

/**
 * Shows files in their order in `list`, each with its buttons (see
 * orderedFileRow), or the `empty` line when there are none. `act` changes
 * the list for the file at `index`; the caller then draws it again (`changed`).
 */
export function showOrderedFiles(
  list: HTMLElement,
  files: readonly string[],
  act: (index: number, what: 'up' | 'down' | 'remove') => void,
  empty: string,
  changed: () => void,
): void {
  list.replaceChildren(...files.map((f, i) => orderedFileRow(f, i, files.length, (what) => act(i, what), changed)));
  if (!files.length) list.append(h('li', { class: 'hint' }, empty));
}
