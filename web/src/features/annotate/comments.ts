// The Comments pane of the side panel: every annotation of the document, to
// go to, change or delete. A row chosen shows its annotation on the page
// (chosen there, or outlined when it cannot be changed); an annotation chosen
// on the page chooses its row. Its foot holds the name new comments carry.

import { api, type Area } from '../../api';
import { button, h } from '../../ui/dom';
import type { DocView } from '../../ui/docview';
import type { Editor } from '../../ui/editor';
import { field } from '../../ui/forms';
import { I } from '../../ui/icons';
import type { SidePane } from '../../ui/sidepanel';
import { chosenAuthor, defaultAuthor, setAuthor } from './author';
import { annotations } from './commands';
import { commentRows, markedText, MARKUP_KINDS, updateSpec, type AnnotationInfo, type CommentRow } from './logic';
import { colorPicker } from './marks';
import { chooseAnnotation, chosenAnnotation, onAnnotationChosen } from './select';
import { loadAnnotations } from './store';

export const COMMENTS_PANE = 'comments';

/** The annotation outlined on its page (one that cannot be chosen there, picked in the list). */
let outlined: { doc: number; page: number; rect: Area } | null = null;
let outlineTimer: ReturnType<typeof setTimeout> | null = null;

export function outlinedOn(view: DocView, page: number): Area | null {
  return outlined && outlined.doc === view.id && outlined.page === page ? outlined.rect : null;
}

function outline(view: DocView, a: AnnotationInfo | null, forMs = 0): void {
  if (outlineTimer) clearTimeout(outlineTimer);
  outlineTimer = null;
  if (!a && outlined?.doc !== view.id) return;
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

/** Shows the Comments pane of a document's side panel. */
export function showComments(ed: Editor, view: DocView): void {
  attachComments(ed, view);
  view.showPane(COMMENTS_PANE);
}

/** Adds the Comments pane to a document's side panel (once). */
export function attachComments(ed: Editor, view: DocView): void {
  if (view.side.hasPane(COMMENTS_PANE)) return;
  view.side.addPane(commentsPane(ed, view));
}

function commentsPane(ed: Editor, view: DocView): SidePane {
  let list: AnnotationInfo[] = [];
  let rows: CommentRow[] = [];
  let selected: string | null = null; // the row's key: the id, or "#index" for those without one
  let visible = false;
  let listedAt = -1; // the revision the rows are of
  let loading: Promise<void> | null = null;
  // What the editor last showed, so that a new listing keeps what is being typed.
  let edited: { key: string; contents: string } | null = null;
  const keyOf = (r: CommentRow) => r.id || `#${r.index}`;

  const count = h('div', { class: 'hint qa-count', 'data-testid': 'qa-count' });
  const listEl = h('ul', { class: 'qa-list', 'data-testid': 'qa-list', role: 'listbox', 'aria-label': 'Comments' });
  const text = h('textarea', { rows: 3, class: 'qa-text' });
  const colors = colorPicker('#ffd400');
  const colorField = field('Colour', colors.el);
  const readOnly = h('p', { class: 'hint qa-readonly', 'data-testid': 'qa-readonly', hidden: true });
  const save = button('Save changes', () => void saveSelected(), { class: 'btn primary qa-save', testid: 'qa-save' });
  const del = button('Delete', () => void deleteSelected(), { class: 'btn danger qa-delete', testid: 'qa-delete' });
  const textField = field('Comment', text);
  const title = h('div', { class: 'qa-editor-title' });
  const editor = h(
    'div',
    { class: 'qa-editor', 'data-testid': 'qa-editor', hidden: true },
    title,
    readOnly,
    textField,
    colorField,
    h('div', { class: 'qa-editor-buttons' }, del, save),
  );
  const author = h('input', {
    type: 'text',
    class: 'qa-author-name',
    'data-testid': 'qa-author-name',
    value: chosenAuthor(),
    maxlength: 200,
    spellcheck: false,
  });
  author.addEventListener('change', () => setAuthor(author.value));
  void defaultAuthor().then((name) => (author.placeholder = name || 'No name'));
  const foot = h('div', { class: 'qa-foot' }, field('Your name on new comments', author));
  const el = h('div', { class: 'qa-pane', 'data-testid': 'qa-pane' }, count, listEl, editor, foot);

  const rowOf = (key: string | null) => rows.find((x) => keyOf(x) === key) ?? null;
  const current = (): AnnotationInfo | null => {
    const r = rowOf(selected);
    return r ? list[r.index] : null;
  };

  const showEditor = () => {
    const a = current();
    const row = rowOf(selected);
    editor.hidden = !a || !row;
    if (!a || !row) {
      edited = null;
      return;
    }
    title.textContent = `${row.type} on page ${a.page + 1}`;
    // A listing after another change keeps what is being typed here.
    const key = keyOf(row);
    if (!edited || edited.key !== key || text.value === edited.contents) text.value = a.contents;
    edited = { key, contents: a.contents };
    // A text box shows its text on the page; every other kind keeps it as a comment.
    textField.querySelector('label')!.textContent = a.kind === 'freetext' ? 'Text on the page' : 'Comment';
    colors.set(a.color ?? '#000000');
    colorField.hidden = !row.colored;
    text.disabled = !row.editable;
    colors.el.classList.toggle('disabled', !row.editable);
    colors.el.querySelectorAll<HTMLButtonElement | HTMLInputElement>('button, input').forEach((b) => (b.disabled = !row.editable));
    save.disabled = !row.editable;
    del.disabled = !row.deletable;
    readOnly.hidden = row.editable;
    readOnly.textContent = row.deletable
      ? 'This kind of annotation cannot be changed here, only deleted.'
      : 'This annotation is stored in a way that cannot be changed or deleted here. It is shown for reference.';
  };

  /** Marks the chosen row; `into` scrolls the list to it. */
  const markSelected = (into: boolean) => {
    for (const li of listEl.querySelectorAll<HTMLElement>('.qa-row')) {
      const on = li.dataset.key === selected;
      li.classList.toggle('selected', on);
      li.setAttribute('aria-selected', on ? 'true' : 'false');
      if (on && into) li.scrollIntoView({ block: 'nearest' });
    }
    showEditor();
  };

  /** A row chosen in the list: the page shows its annotation. */
  const choose = (r: CommentRow) => {
    selected = keyOf(r);
    markSelected(false);
    const a = list[r.index];
    view.viewer.reveal(a.page, a.rect);
    if (r.editable && a.id) {
      outline(view, null);
      chooseAnnotation(view, a.id);
    } else {
      chooseAnnotation(view, null);
      outline(view, a, 4000);
    }
  };

  const render = () => {
    count.textContent = rows.length ? `${rows.length} annotation${rows.length === 1 ? '' : 's'} in this document` : '';
    listEl.replaceChildren(
      ...rows.map((r) => {
        const li = h(
          'li',
          {
            class: `qa-row${r.editable ? '' : ' read-only'}`,
            'data-testid': 'qa-row',
            role: 'option',
            tabindex: 0,
            dataset: { id: r.id, key: keyOf(r), page: String(r.page) },
          },
          h('span', { class: r.colored && r.color ? 'qa-dot' : 'qa-dot none', style: { background: r.colored ? (r.color ?? 'transparent') : 'transparent' } }),
          h('span', { class: 'qa-type', 'data-testid': 'qa-type' }, r.type),
          h('span', { class: 'qa-page' }, `p. ${r.page + 1}`),
          h('span', { class: 'qa-excerpt' }, r.text || '—'),
          r.author ? h('span', { class: 'qa-author', 'data-testid': 'qa-author' }, r.author) : null,
          r.editable ? null : h('span', { class: 'qa-lock', title: 'Read-only' }, 'read-only'),
        );
        li.addEventListener('click', () => choose(r));
        li.addEventListener('keydown', (e) => {
          if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            e.stopPropagation();
            const sib = (e.key === 'ArrowDown' ? li.nextElementSibling : li.previousElementSibling) as HTMLElement | null;
            if (sib?.classList.contains('qa-row')) {
              sib.click();
              sib.focus();
            }
          } else if (e.key === 'Enter') {
            e.preventDefault();
            choose(r);
          } else if (e.key === 'Delete' && r.deletable && keyOf(r) === selected) {
            e.preventDefault();
            void deleteSelected();
          }
        });
        return li;
      }),
    );
    if (!rows.length)
      listEl.append(
        h('li', { class: 'hint qa-empty' }, 'No comments or marks yet. Select text and right-click it to highlight it, or right-click a page to add a note.'),
      );
    markSelected(false);
  };

  /** Lists the document's annotations as it now is (once per revision). */
  const load = (): Promise<void> => {
    if (listedAt === view.state.revision) return loading ?? Promise.resolve();
    const revision = view.state.revision;
    listedAt = revision;
    loading = (async () => {
      let fresh: AnnotationInfo[];
      try {
        fresh = await loadAnnotations(view);
      } catch {
        fresh = [];
      }
      const marked = await markedTexts(view, fresh);
      if (listedAt !== revision) return;
      list = fresh;
      rows = commentRows(list, marked);
      if (selected && !rowOf(selected)) selected = null;
      // What is chosen on the page is what the list shows.
      const chosen = chosenAnnotation(view);
      if (chosen && rows.some((r) => r.id === chosen.id)) selected = chosen.id;
      render();
      if (view.state.revision !== revision) void load();
    })();
    return loading;
  };

  const saveSelected = async () => {
    const a = current();
    const row = rowOf(selected);
    if (!a || !row) return;
    const spec = updateSpec(a, text.value, row.colored ? colors.value : null);
    if (!spec) return;
    await ed.edit(view, 'Could not change the comment', () => annotations.update(view.id, a.id, spec));
    edited = null;
    await load();
  };

  const deleteSelected = async () => {
    const a = current();
    if (!a) return;
    if (chosenAnnotation(view)?.id === a.id) chooseAnnotation(view, null);
    const state = await ed.edit(view, 'Could not delete the comment', () => annotations.remove(view.id, [a.id]), 'trash');
    if (state) selected = null;
    await load();
  };

  // The page's choice leads the list.
  onAnnotationChosen((v, chosen) => {
    if (v !== view || !chosen || !el.isConnected) return;
    if (!rows.some((r) => r.id === chosen.id)) return;
    if (selected === chosen.id) return;
    selected = chosen.id;
    outline(view, null);
    markSelected(visible);
  });

  return {
    id: COMMENTS_PANE,
    title: 'Comments',
    icon: I.comments,
    el,
    shown: (on) => {
      visible = on;
      if (on) void load();
      else outline(view, null);
    },
    refresh: () => {
      if (visible) void load();
    },
  };
}
