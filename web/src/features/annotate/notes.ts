// Sticky notes read on the page: a click on a note's icon opens a popup by
// it with the note's text, author and date, where the text can be changed.

import { api } from '../../api';
import type { DocView } from '../../ui/docview';
import { h } from '../../ui/dom';
import type { PagePoint } from '../../ui/features';
import type { Editor } from '../../ui/editor';
import { showError } from '../../ui/overlay';
import { annotations } from './commands';
import { canEdit, noteDate, type AnnotationInfo } from './logic';
import { knownAnnotations, lastAnnotations, loadAnnotations } from './store';

/** The document's annotations as it now is: read again after any edit, once however often it is asked. */
function currentNotes(view: DocView): Promise<AnnotationInfo[]> {
  const revision = view.state.revision;
  return loadAnnotations(view).then((list) =>
    // An edit came while it was read: the answer may be of either revision, so ask again.
    view.state.revision !== revision ? currentNotes(view) : list,
  );
}

/** Reads the document's annotations (again, after an edit) for the presses on the page. */
export function loadNotes(view: DocView): void {
  currentNotes(view).catch(() => undefined);
}

/** The note whose icon is under a point of a page, if any. */
export function noteAt(list: readonly AnnotationInfo[], at: PagePoint): AnnotationInfo | null {
  for (const a of list) {
    if (a.kind !== 'note' || a.hidden || a.page !== at.page) continue;
    const r = a.rect;
    if (at.x >= r.x && at.x <= r.x + r.w && at.y >= r.y && at.y <= r.y + r.h) return a;
  }
  return null;
}

let popup: { el: HTMLElement; close(): void } | null = null;

/** Closes the open note's popup, if any. */
export function closePopup(): void {
  popup?.close();
}

/** A press on a page: true when it was on a note's icon (its popup opens). */
export function pressOnNote(ed: Editor, view: DocView, at: PagePoint, e: MouseEvent): boolean {
  if (popup?.el.contains(e.target as Node)) return true;
  const current = knownAnnotations(view);
  const list = current ?? lastAnnotations(view);
  const note = list ? noteAt(list, at) : null;
  if (current) {
    if (!note) {
      popup?.close();
      return false;
    }
    e.preventDefault();
    openPopup(ed, view, note);
    return true;
  }
  // The list is older than the document (a note was just added, moved or
  // changed): the press is judged again on the list read now, so that the
  // first click on a new note opens it too.
  if (!note) popup?.close();
  else e.preventDefault();
  const revision = view.state.revision;
  currentNotes(view).then(
    (list) => {
      const now = noteAt(list, at);
      if (now && view.state.revision === revision && view.el.isConnected) openPopup(ed, view, now);
    },
    () => undefined,
  );
  return !!note;
}

/** Opens a note's popup by its icon, where its text can be read and changed. */
export function openPopup(ed: Editor, view: DocView, note: AnnotationInfo): void {
  if (popup?.el.isConnected && popup.el.dataset.id === note.id) return;
  popup?.close();
  const page = view.viewer.pageElement(note.page);
  if (!page) return;
  const k = view.viewer.cssPerPt;
  const editable = canEdit(note);
  const text = h('textarea', { class: 'qa-note-text', rows: 5, readOnly: !editable, 'aria-label': 'Note' });
  text.value = note.contents;
  const when = noteDate(note.modified);
  const save = h('button', { type: 'button', class: 'btn primary', disabled: !editable }, 'Save');
  const close = h('button', { type: 'button', class: 'btn' }, 'Close');
  const el = h(
    'div',
    { class: 'qa-note-popup', 'data-testid': 'qa-note-popup', role: 'dialog', 'aria-label': 'Note', dataset: { id: note.id } },
    h(
      'div',
      { class: 'qa-note-head' },
      h('span', { class: 'qa-note-author', 'data-testid': 'qa-note-author' }, note.author || 'Note'),
      when ? h('span', { class: 'qa-note-date', 'data-testid': 'qa-note-date' }, when) : null,
    ),
    text,
    h('div', { class: 'qa-note-buttons', 'data-testid': 'qa-note-buttons' }, close, save),
  );
  // Beside the icon, turned inwards near the page's right edge.
  const pageWidth = page.getBoundingClientRect().width;
  const left = (note.rect.x + note.rect.w) * k + 6;
  Object.assign(el.style, {
    top: `${note.rect.y * k}px`,
    left: left + 260 > pageWidth ? `${Math.max(4, note.rect.x * k - 266)}px` : `${left}px`,
  });
  page.append(el);
  const done = () => {
    el.remove();
    if (popup?.el === el) popup = null;
  };
  // However the popup is closed (Close, Escape, a press elsewhere on the
  // page), what was typed in it is kept, as in the readers people know.
  const commit = async () => {
    if (!el.isConnected) return;
    const contents = text.value;
    done();
    if (!editable || contents === note.contents) return;
    const state = await ed.edit(view, 'Could not change the note', () => annotations.update(view.id, note.id, { contents }));
    if (state) loadNotes(view);
    else await api.state(view.id).catch((err) => showError(err, 'Could not change the note'));
  };
  const closeAndReturn = () => {
    void commit();
    view.viewer.el.focus({ preventScroll: true });
  };
  popup = { el, close: () => void commit() };
  close.addEventListener('click', closeAndReturn);
  save.addEventListener('click', () => void commit());
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeAndReturn();
    } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      e.stopPropagation();
      void commit();
    } else if (!e.ctrlKey && !e.metaKey && !e.altKey) e.stopPropagation();
  });
  el.addEventListener('mousedown', (e) => e.stopPropagation());
  text.focus({ preventScroll: true });
}
