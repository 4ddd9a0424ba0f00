// Marking selected text and putting notes and text boxes on a page.
// Every change goes through the editor, so it can be undone.

import { h } from '../../ui/dom';
import type { DocView } from '../../ui/docview';
import { stateOf, type PagePoint } from '../../ui/features';
import { errorLine, field, numberInput, select } from '../../ui/forms';
import type { Editor } from '../../ui/editor';
import { cancelOr, messageBox, showModal } from '../../ui/overlay';
import { annotations } from './commands';
import {
  DEFAULT_COLORS,
  markupSpecs,
  normalColor,
  NOTE_SIZE,
  PALETTE,
  placeBox,
  textBoxSize,
  type AnnotationSpec,
  type MarkupKind,
} from './logic';

// The colour last chosen for each kind of mark, for the quick menu items.
const lastColor = new Map<string, string>();

export function colorFor(kind: keyof typeof DEFAULT_COLORS): string {
  return lastColor.get(kind) ?? DEFAULT_COLORS[kind];
}

/** A row of colour swatches with a free choice at the end; `value` is the chosen colour text. */
export function colorPicker(initial: string): { el: HTMLElement; readonly value: string; set(c: string): void } {
  let value = normalColor(initial) ?? PALETTE[0];
  const custom = h('input', { type: 'color', class: 'qa-custom-color', title: 'Other colour', value });
  const swatches = PALETTE.map((c) =>
    h('button', {
      type: 'button',
      class: 'qa-swatch',
      'data-testid': 'qa-swatch',
      title: c,
      'aria-label': `Colour ${c}`,
      dataset: { color: c },
      style: { background: c },
    }),
  );
  const el = h('div', { class: 'qa-colors', role: 'group', 'aria-label': 'Colour' }, swatches, custom);
  const show = () => {
    for (const s of swatches) s.classList.toggle('selected', s.dataset.color === value);
    custom.value = value;
    custom.classList.toggle('selected', !PALETTE.includes(value));
  };
  for (const s of swatches) {
    s.addEventListener('click', () => {
      value = s.dataset.color!;
      show();
    });
  }
  custom.addEventListener('input', () => {
    value = normalColor(custom.value) ?? value;
    show();
  });
  show();
  return {
    el,
    get value() {
      return value;
    },
    set(c: string) {
      value = normalColor(c) ?? value;
      show();
    },
  };
}

const MARKUP_NAMES: Record<MarkupKind, string> = { highlight: 'highlight', underline: 'underline', strikeout: 'strike-out' };

/** Marks the selected text with one annotation per page. */
export async function markSelection(ed: Editor, view: DocView, kind: MarkupKind, color = colorFor(kind), contents = ''): Promise<void> {
  const areas = await view.viewer.selectionAreas();
  const adds = markupSpecs(areas, kind, color, contents);
  if (!adds.length) {
    await messageBox('Nothing selected', 'Select some text on the page first, then choose how to mark it.');
    return;
  }
  for (const { page, spec } of adds) {
    const done = await ed.edit(view, `Could not add the ${MARKUP_NAMES[kind]}`, async () =>
      stateOf(await annotations.add(view.id, page, spec)),
    );
    if (!done) return;
  }
}

/** "Mark text…": the kind, the colour and an optional comment. */
export async function markDialog(ed: Editor, view: DocView): Promise<void> {
  const kind = select<MarkupKind>(
    [
      { value: 'highlight', label: 'Highlight' },
      { value: 'underline', label: 'Underline' },
      { value: 'strikeout', label: 'Strike out' },
    ],
    'highlight',
  );
  const colors = colorPicker(colorFor('highlight'));
  kind.addEventListener('change', () => colors.set(colorFor(kind.value as MarkupKind)));
  const comment = h('textarea', { rows: 3, class: 'qa-text', placeholder: 'Optional comment' });
  const ok = await showModal({
    title: 'Mark text',
    body: [field('Mark', kind), field('Colour', colors.el), field('Comment', comment)],
    buttons: cancelOr('Mark'),
    className: 'qa-dialog',
  });
  if (ok !== 'ok') return;
  const k = kind.value as MarkupKind;
  lastColor.set(k, colors.value);
  await markSelection(ed, view, k, colors.value, comment.value);
}

async function addAt(ed: Editor, view: DocView, page: number, spec: AnnotationSpec, what: string): Promise<string | null> {
  let id: string | null = null;
  const state = await ed.edit(view, `Could not add the ${what}`, async () => {
    const r = await annotations.add(view.id, page, spec);
    id = r.id;
    return stateOf(r);
  });
  return state ? id : null;
}

function pageSize(view: DocView, page: number): [number, number] {
  const s = view.state.pageSizes[page];
  return s ? [s[0], s[1]] : [612, 792];
}

/** A sticky note at the point: its text and colour first. */
export async function addNote(ed: Editor, view: DocView, at: PagePoint): Promise<void> {
  const text = h('textarea', { rows: 5, class: 'qa-text', placeholder: 'Write your note', autofocus: true });
  const colors = colorPicker(colorFor('note'));
  const err = errorLine();
  const ok = await showModal({
    title: 'Add note',
    body: [field('Note', text), field('Colour', colors.el), err],
    buttons: cancelOr('Add note'),
    validate: () => (text.value.trim() ? true : (err.show('Write the text of the note.'), false)),
    className: 'qa-dialog',
  });
  if (ok !== 'ok') return;
  lastColor.set('note', colors.value);
  const rect = placeBox(at.x, at.y, NOTE_SIZE, NOTE_SIZE, pageSize(view, at.page));
  await addAt(ed, view, at.page, { kind: 'note', rect, contents: text.value, color: colors.value }, 'note');
}

/** A text box written on the page at the point. */
export async function addTextBox(ed: Editor, view: DocView, at: PagePoint): Promise<void> {
  const text = h('textarea', { rows: 4, class: 'qa-text', placeholder: 'Text shown on the page', autofocus: true });
  const size = numberInput(12, { min: 4, step: 1, width: '6em' });
  const colors = colorPicker(colorFor('freetext'));
  const err = errorLine();
  let fontSize = 12;
  const ok = await showModal({
    title: 'Add text box',
    body: [field('Text', text), h('div', { class: 'field inline', 'data-testid': 'field' }, h('label', null, 'Font size'), size, h('span', null, 'pt')), field('Colour', colors.el), err],
    buttons: cancelOr('Add text box'),
    validate: () => {
      if (!text.value.trim()) return err.show('Write the text of the box.'), false;
      fontSize = Number(size.value);
      if (!Number.isFinite(fontSize) || fontSize < 4 || fontSize > 144) return err.show('The font size must be from 4 to 144 points.'), false;
      return true;
    },
    className: 'qa-dialog',
  });
  if (ok !== 'ok') return;
  lastColor.set('freetext', colors.value);
  const box = textBoxSize(text.value, fontSize);
  const rect = placeBox(at.x, at.y, box.w, box.h, pageSize(view, at.page));
  await addAt(ed, view, at.page, { kind: 'freetext', rect, contents: text.value, fontSize, color: colors.value }, 'text box');
}
