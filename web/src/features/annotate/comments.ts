// Tools › Comments…: every annotation of the document, to go to, change or delete.

import { api, type Area } from '../../api';
import { button, h } from '../../ui/dom';
import type { DocView } from '../../ui/docview';
import { field } from '../../ui/forms';
import type { Editor } from '../../ui/editor';
import { showError, showModal } from '../../ui/overlay';
import { annotations } from './commands';
import { commentRows, markedText, MARKUP_KINDS, updateSpec, type AnnotationInfo, type CommentRow } from './logic';
import { colorPicker } from './marks';

/** The annotation outlined on its page (chosen in the list, or just gone to). */
let outlined: { doc: number; page: number; rect: Area } | null = null;
let outlineTimer: ReturnType<typeof setTimeout> | null = null;

export function outlinedOn(view: DocView, page: number): Area | null {
  return outlined && outlined.doc === view.id && outlined.page === page ? outlined.rect : null;
}

function outline(view: DocView, a: AnnotationInfo | null, forMs = 0): void {
  if (outlineTimer) clearTimeout(outlineTimer);
  outlineTimer = null;
  outlined = a ? { doc: view.id, page: a.page, rect: a.rect } : null;
  view.viewer.drawMarks();
  if (a && forMs) {
    outlineTimer = setTimeout(() => {
      outlined = null;
      outlineTimer = null;
      view.viewer.drawMarks();
    }, forMs);
  }
}

/** The text under each mark without a comment of its own, by list index; pages that fail are passed over. */
async function markedTexts(view: DocView, list: AnnotationInfo[]): Promise<Map<number, string>> {
  const out = new Map<number, string>();
  const pages = new Set(list.filter((a) => MARKUP_KINDS.includes(a.kind) && !a.contents.trim()).map((a) => a.page));
  for (const page of pages) {
    try {
      const text = await api.pageText(view.id, page);
      list.forEach((a, i) => {
        if (a.page === page && MARKUP_KINDS.includes(a.kind) && !a.contents.trim()) {
          const t = markedText(text.segments, a.quads);
          if (t) out.set(i, t.length > 80 ? `${t.slice(0, 80)}…` : t);
        }
      });
    } catch {
      // The list still shows the mark, only without its text.
    }
  }
  return out;
}

export async function showComments(ed: Editor, view: DocView): Promise<void> {
  let list: AnnotationInfo[] = [];
  let rows: CommentRow[] = [];
  let selected: string | null = null; // the row's key: the id, or "#index" for those without one
  const keyOf = (r: CommentRow) => r.id || `#${r.index}`;

  const listEl = h('ul', { class: 'qa-list', 'data-testid': 'qa-list', role: 'listbox', 'aria-label': 'Comments' });
  const count = h('div', { class: 'hint qa-count' });
  const editor = commentEditor(
    () => void saveSelected(),
    () => void deleteSelected(),
  );

  const current = (): AnnotationInfo | null => {
    const r = rows.find((x) => keyOf(x) === selected);
    return r ? list[r.index] : null;
  };

  const showEditor = () => {
    const a = current();
    const row = rows.find((x) => keyOf(x) === selected);
    const shown = a && row ? { a, row } : null;
    editor.show(shown);
    outline(view, shown ? shown.a : null);
  };

  const render = () => {
    count.textContent = rows.length ? `${rows.length} annotation${rows.length === 1 ? '' : 's'} in this document` : '';
    // The author column only takes room when someone is named.
    const authors = rows.some((r) => r.author);
    listEl.classList.toggle('no-authors', !authors);
    listEl.replaceChildren(
      ...rows.map((r) =>
        commentItem(
          r,
          keyOf(r) === selected,
          authors,
          () => {
            selected = keyOf(r);
            render();
          },
          () => goButton()?.click(),
        ),
      ),
    );
    // With nothing listed there is nowhere to go: no primary button that does nothing.
    const go = goButton();
    if (go) go.hidden = !rows.length;
    if (!rows.length) listEl.append(h('li', { class: 'hint qa-empty' }, 'This document has no comments or marks yet. Select text and right-click it to highlight it, or right-click a page to add a note.'));
    showEditor();
  };

  const load = async () => {
    try {
      list = await annotations.list(view.id);
    } catch (err) {
      list = [];
      await showError(err, 'Could not read the comments');
    }
    rows = commentRows(list, await markedTexts(view, list));
    if (selected && !rows.some((r) => keyOf(r) === selected)) selected = null;
    if (!selected && rows.length) selected = keyOf(rows[0]);
    render();
  };

  const saveSelected = async () => {
    const a = current();
    if (!a) return;
    const row = rows.find((x) => keyOf(x) === selected);
    const spec = updateSpec(a, editor.text(), row?.colored ? editor.color() : null);
    if (!spec) return;
    const state = await ed.edit(view, 'Could not change the comment', () => annotations.update(view.id, a.id, spec));
    if (state) await load();
  };

  const deleteSelected = async () => {
    const a = current();
    if (!a) return;
    const state = await ed.edit(view, 'Could not delete the comment', () => annotations.remove(view.id, [a.id]), 'trash');
    if (state) await load();
  };

  let dialog: HTMLElement | null = null;
  const goButton = () => dialog?.closest('.modal')?.querySelector<HTMLButtonElement>('.modal-buttons button[data-value="goto"]');

  await load();
  dialog = h('div', { class: 'qa-comments' }, count, h('div', { class: 'qa-split' }, listEl, editor.el));
  const result = await showModal({
    title: 'Comments',
    body: dialog,
    buttons: rows.length
      ? [
          { label: 'Close', value: 'cancel' },
          { label: 'Go to', value: 'goto', kind: 'primary' },
        ]
      : [{ label: 'Close', value: 'cancel' }],
    validate: () => !!current(),
    wide: true,
    className: 'qa-dialog qa-comments-dialog',
  });
  const a = current();
  if (result === 'goto' && a) {
    view.viewer.reveal(a.page, a.rect);
    outline(view, a, 4000);
  } else outline(view, null);
}

/** One annotation's row in the list: a click picks it, a double click goes to it, the arrows move along the list. */
function commentItem(r: CommentRow, selected: boolean, authors: boolean, pick: () => void, go: () => void): HTMLElement {
  const li = h(
    'li',
    {
      class: `qa-row${selected ? ' selected' : ''}${r.editable ? '' : ' read-only'}`,
      'data-testid': 'qa-row',
      role: 'option',
      tabindex: 0,
      'aria-selected': selected ? 'true' : 'false',
      dataset: { id: r.id, page: String(r.page) },
    },
    h('span', { class: r.colored && r.color ? 'qa-dot' : 'qa-dot none', style: { background: r.colored ? (r.color ?? 'transparent') : 'transparent' } }),
    h('span', { class: 'qa-page' }, `p. ${r.page + 1}`),
    h('span', { class: 'qa-type', 'data-testid': 'qa-type' }, r.type),
    authors ? h('span', { class: 'qa-author' }, r.author) : null,
    h('span', { class: 'qa-excerpt' }, r.text || '—'),
    r.editable ? null : h('span', { class: 'qa-lock', title: 'Read-only' }, 'read-only'),
  );
  li.addEventListener('click', pick);
  li.addEventListener('dblclick', go);
  li.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const sib = (e.key === 'ArrowDown' ? li.nextElementSibling : li.previousElementSibling) as HTMLElement | null;
      sib?.click();
      sib?.focus();
    }
  });
  return li;
}

/** The panel beside the list that changes or deletes the annotation picked in it (what its kind allows). */
function commentEditor(
  save: () => void,
  remove: () => void,
): { el: HTMLElement; show(shown: { a: AnnotationInfo; row: CommentRow } | null): void; text(): string; color(): string } {
  const text = h('textarea', { rows: 4, class: 'qa-text' });
  const colors = colorPicker('#ffd400');
  const colorField = field('Colour', colors.el);
  const readOnly = h('p', { class: 'hint qa-readonly', 'data-testid': 'qa-readonly', hidden: true });
  const saveButton = button('Save changes', save, { class: 'btn primary qa-save', testid: 'qa-save' });
  const del = button('Delete', remove, { class: 'btn danger qa-delete', testid: 'qa-delete' });
  const textField = field('Comment', text);
  const el = h(
    'div',
    { class: 'qa-editor', 'data-testid': 'qa-editor' },
    h('div', { class: 'qa-editor-title' }),
    readOnly,
    textField,
    colorField,
    h('div', { class: 'qa-editor-buttons' }, del, saveButton),
  );
  const show = (shown: { a: AnnotationInfo; row: CommentRow } | null) => {
    el.hidden = !shown;
    if (!shown) return;
    const { a, row } = shown;
    el.querySelector('.qa-editor-title')!.textContent = `${row.type} on page ${a.page + 1}`;
    text.value = a.contents;
    // A text box shows its text on the page; every other kind keeps it as a comment.
    textField.querySelector('label')!.textContent = a.kind === 'freetext' ? 'Text on the page' : 'Comment';
    colors.set(a.color ?? '#000000');
    colorField.hidden = !row.colored;
    text.disabled = !row.editable;
    colors.el.classList.toggle('disabled', !row.editable);
    colors.el.querySelectorAll<HTMLButtonElement | HTMLInputElement>('button, input').forEach((b) => (b.disabled = !row.editable));
    saveButton.disabled = !row.editable;
    del.disabled = !row.deletable;
    readOnly.hidden = row.editable;
    readOnly.textContent = row.deletable
      ? 'This kind of annotation cannot be changed here, only deleted.'
      : 'This annotation is stored in a way that cannot be changed or deleted here. It is shown for reference.';
  };
  return { el, show, text: () => text.value, color: () => colors.value };
}
