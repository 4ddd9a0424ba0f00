// Edit content mode: a click selects the text or picture under the pointer
// instead of selecting text; the arrow keys move it (Shift for bigger steps),
// Enter edits it, Delete removes it, Escape lets go of it and then leaves the
// mode. Moves made in quick succession become one step of the history.

import type { DocView } from '../../ui/docview';
import type { Editor } from '../../ui/organise';
import { modalOpen, toast } from '../../ui/overlay';
import { content } from './commands';
import { deleteObject, editTextObject, replaceImageObject } from './dialogs';
import { movedRect, nudgeFor, objectAt, type PageObject } from './model';
import { contentEdit, knownObjects, objectsOf, stateOf } from './state';

/** How long the arrow keys must rest before the moves made so far are written. */
const SETTLE_MS = 450;

interface Selection {
  page: number;
  object: PageObject;
  revision: number;
}

function select(view: DocView, sel: Selection | null): void {
  stateOf(view).selected = sel;
  view.viewer.drawMarks();
}

/** The selection while it still names the object it was made for: any other edit lets go of it. */
function current(view: DocView): Selection | null {
  const sel = stateOf(view).selected;
  if (sel && sel.revision !== view.state.revision) {
    select(view, null);
    return null;
  }
  return sel;
}

export function toggleEditMode(view: DocView): void {
  const s = stateOf(view);
  s.editing = !s.editing;
  s.hover = null;
  select(view, null);
  view.viewer.el.classList.toggle('content-editing', s.editing);
  if (s.editing)
    toast('Click a text or image to select it. Arrow keys move it, Enter edits it, Delete removes it, Esc stops.', { timeout: 7000 });
}

export function attachEditMode(ed: Editor, view: DocView): void {
  const el = view.viewer.el;
  const s = stateOf(view);
  let pending = false;
  let writing = false;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const write = async (): Promise<void> => {
    timer = null;
    const sel = current(view);
    if (!sel || !pending) return;
    if (writing) {
      timer = setTimeout(() => void write(), SETTLE_MS);
      return;
    }
    pending = false;
    writing = true;
    const rect = sel.object.rect;
    const state = await contentEdit(ed, view, 'Could not move the object', () => content.transform(view.id, sel.page, sel.object.index, rect));
    writing = false;
    if (stateOf(view).selected !== sel) return;
    if (!state) return select(view, null);
    // The object keeps its place in the page's list when it moves.
    const moved = (await objectsOf(view, sel.page).catch(() => [])).find((o) => o.index === sel.object.index);
    if (stateOf(view).selected !== sel) return;
    if (!moved) return select(view, null);
    select(view, { page: sel.page, object: pending ? sel.object : moved, revision: state.revision });
  };

  el.addEventListener(
    'mousedown',
    (e) => {
      if (!s.editing || e.button !== 0) return;
      const r = el.getBoundingClientRect();
      if (e.clientX - r.left >= el.clientWidth || e.clientY - r.top >= el.clientHeight) return;
      const at = view.viewer.pointAt(e);
      if (!at) return;
      // The click is the mode's: no text selection starts under it.
      e.stopPropagation();
      e.preventDefault();
      el.focus({ preventScroll: true });
      const twice = e.detail === 2;
      void objectsOf(view, at.page)
        .catch(() => [])
        .then((objects) => {
          const o = objectAt(objects, at.x, at.y);
          if (pending || writing) return; // moves still to be written hold the selection
          select(view, o ? { page: at.page, object: o, revision: view.state.revision } : null);
          if (o && twice) void (o.kind === 'text' ? editTextObject(ed, view, at.page, o) : replaceImageObject(ed, view, at.page, o));
        });
    },
    true,
  );

  el.addEventListener('mousemove', (e) => {
    if (!s.editing) return;
    const at = view.viewer.pointAt(e);
    const objects = at ? knownObjects(view, at.page) : undefined;
    const o = at && objects ? objectAt(objects, at.x, at.y) : null;
    const next = o && at ? { page: at.page, rect: o.rect, kind: 'object' as const } : null;
    if (next?.rect !== s.hover?.rect) {
      s.hover = next;
      view.viewer.drawMarks();
    }
  });
  el.addEventListener('mouseleave', () => {
    if (s.hover) {
      s.hover = null;
      view.viewer.drawMarks();
    }
  });

  document.addEventListener(
    'keydown',
    (e) => {
      if (!s.editing || view.el.hidden || !view.el.isConnected || modalOpen() || e.ctrlKey || e.metaKey || e.altKey) return;
      const t = e.target as HTMLElement;
      if (t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement) return;
      if (document.querySelector('.menu')) return; // an open menu has the keys
      // While moves are being written the document's revision moves on under the selection.
      const sel = writing ? s.selected : current(view);
      const handled = () => {
        e.preventDefault();
        e.stopPropagation();
      };
      if (e.key === 'Escape') {
        handled();
        if (sel && !pending) select(view, null);
        else if (!sel) toggleEditMode(view);
        return;
      }
      if (!sel) return;
      const step = nudgeFor(e.key, e.shiftKey);
      if (step) {
        handled();
        sel.object = { ...sel.object, rect: movedRect(sel.object.rect, step.dx, step.dy, 100) };
        view.viewer.drawMarks();
        pending = true;
        if (timer) clearTimeout(timer);
        timer = setTimeout(() => void write(), SETTLE_MS);
      } else if ((e.key === 'Delete' || e.key === 'Backspace') && !pending && !writing) {
        handled();
        select(view, null);
        void deleteObject(ed, view, sel.page, sel.object);
      } else if (e.key === 'Enter' && !pending && !writing) {
        handled();
        const o = sel.object;
        void (o.kind === 'text' ? editTextObject(ed, view, sel.page, o) : replaceImageObject(ed, view, sel.page, o));
      }
    },
    true,
  );
}
