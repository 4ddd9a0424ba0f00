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
import { knownAnnotations, loadAnnotations } from './store';

/** Reads the document's annotations (again, after an edit) for the presses on the page. */
export function loadNotes(view: DocView): void {
  void loadAnnotations(view);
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
  const list = knownAnnotations(view);
  const note = list ? noteAt(list, at) : null;
  if (!note) {
    popup?.close();
    return false;
  }
  e.preventDefault();
  openPopup(ed, view, note);
  return true;
}

/** Opens a note's popup by its icon, where its text can be read and changed. */
export function openPopup(ed: Editor, view: DocView, note: AnnotationInfo): void {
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
    { class: 'qa-note-popup', 'data-testid': 'qa-note-popup', role: 'dialog', 'aria-label': 'Note' },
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
  popup = { el, close: done };
  close.addEventListener('click', () => {
    done();
    view.viewer.el.focus({ preventScroll: true });
  });
  save.addEventListener('click', () => void commit());
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      done();
      view.viewer.el.focus({ preventScroll: true });
    } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      e.stopPropagation();
      void commit();
    } else if (!e.ctrlKey && !e.metaKey && !e.altKey) e.stopPropagation();
  });
  el.addEventListener('mousedown', (e) => e.stopPropagation());
  const commit = async () => {
    const contents = text.value;
    done();
    if (contents === note.contents) return;
    const state = await ed.edit(view, 'Could not change the note', () => annotations.update(view.id, note.id, { contents }));
    if (state) loadNotes(view);
    else await api.state(view.id).catch((err) => showError(err, 'Could not change the note'));
  };
  text.focus({ preventScroll: true });
}
