// Edit content mode: a click selects the text or picture under the pointer
// instead of selecting text; dragging it moves it and dragging a corner
// handle resizes it; the arrow keys move it too (Shift for bigger steps),
// Enter edits it, Delete removes it, Escape leaves the mode. A bar over the
// page says the mode is on and has the way out. Moves made in quick
// succession become one step of the history.

import type { DocView } from '../../ui/docview';
import { followMouse } from '../../ui/dom';
import type { Editor } from '../../ui/editor';
import { modalOpen } from '../../ui/overlay';
import { enterPageMode, leftPageMode, modeBanner, type PageMode } from '../../ui/pagemode';
import { content } from './commands';
import { deleteObject, editTextObject, replaceImageObject } from './dialogs';
import { nudgeFor } from '../../logic/boxes';
import { movedRect, objectAt, resizedRect, type PageObject } from './model';
import { contentEdit, handleCorners, HANDLE_PX, knownObjects, objectsOf, stateOf, type Corner } from './state';

/** How far the mouse goes before a press on an object becomes a drag, CSS pixels. */
const DRAG_SLOP = 3;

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

const modes = new WeakMap<DocView, PageMode>();

function modeOf(view: DocView): PageMode {
  let m = modes.get(view);
  if (!m) {
    m = { leave: () => stateOf(view).editing && toggleEditMode(view) };
    modes.set(view, m);
  }
  return m;
}

const banners = new WeakMap<DocView, HTMLElement>();

export function toggleEditMode(view: DocView): void {
  const s = stateOf(view);
  s.editing = !s.editing;
  s.hover = null;
  select(view, null);
  view.viewer.el.classList.toggle('content-editing', s.editing);
  banners.get(view)?.remove();
  banners.delete(view);
  if (s.editing) {
    enterPageMode(view, modeOf(view));
    banners.set(
      view,
      modeBanner(view, {
        name: 'content-banner',
        title: 'Editing content',
        text: 'Click a text or picture to select it; drag it to move it, drag a corner to resize it. Enter edits, Delete removes, Esc stops.',
        onDone: () => stateOf(view).editing && toggleEditMode(view),
      }),
    );
  } else leftPageMode(view, modeOf(view));
}

function inside(r: { x: number; y: number; w: number; h: number }, p: { x: number; y: number }): boolean {
  return p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h;
}

/** Opens the editor of an object: the text's, or the choice of a picture to put in its place. */
function editObject(ed: Editor, view: DocView, page: number, o: PageObject): Promise<unknown> {
  return o.kind === 'text' ? editTextObject(ed, view, page, o) : replaceImageObject(ed, view, page, o);
}

/**
 * The moves of the selected object not yet written: written as one step once
 * they rest, one write at a time, the selection following the object.
 */
class PendingMoves {
  pending = false;
  writing = false;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly ed: Editor,
    private readonly view: DocView,
  ) {}

  get busy(): boolean {
    return this.pending || this.writing;
  }

  /** A move was made: written after `restMs` without another, or at once. */
  moved(restMs?: number): void {
    this.pending = true;
    if (this.timer) clearTimeout(this.timer);
    if (restMs === undefined) void this.write();
    else this.timer = setTimeout(() => void this.write(), restMs);
  }

  /** Writes what is pending, then runs `then` once nothing is left to write. */
  finish(then: () => void): void {
    if (this.pending && this.timer) {
      clearTimeout(this.timer);
      void this.write().then(then);
    } else if (this.busy) {
      const wait = () => (this.busy ? setTimeout(wait, 50) : then());
      wait();
    } else then();
  }

  private async write(): Promise<void> {
    const view = this.view;
    this.timer = null;
    const sel = current(view);
    if (!sel || !this.pending) return;
    if (this.writing) {
      this.timer = setTimeout(() => void this.write(), SETTLE_MS);
      return;
    }
    this.pending = false;
    this.writing = true;
    const rect = sel.object.rect;
    const state = await contentEdit(this.ed, view, 'Could not move the object', () => content.transform(view.id, sel.page, sel.object.index, rect));
    this.writing = false;
    if (stateOf(view).selected !== sel) return;
    if (!state) return select(view, null);
    // The object keeps its place in the page's list when it moves.
    const moved = (await objectsOf(view, sel.page).catch(() => [])).find((o) => o.index === sel.object.index);
    if (stateOf(view).selected !== sel) return;
    if (!moved) return select(view, null);
    select(view, { page: sel.page, object: this.pending ? sel.object : moved, revision: state.revision });
  }
}

/** Moves (no corner) or resizes the selected object with the mouse; written when the button is let go. */
function dragObject(view: DocView, moves: PendingMoves, e: MouseEvent, sel: Selection, corner: Corner | null): void {
  const start = sel.object.rect;
  const x0 = e.clientX;
  const y0 = e.clientY;
  let moved = false;
  const move = (ev: MouseEvent) => {
    if (!moved && Math.hypot(ev.clientX - x0, ev.clientY - y0) < DRAG_SLOP) return;
    moved = true;
    const k = view.viewer.cssPerPt || 1;
    const dx = (ev.clientX - x0) / k;
    const dy = (ev.clientY - y0) / k;
    sel.object = { ...sel.object, rect: corner ? resizedRect(start, corner, dx, dy) : movedRect(start, dx, dy, 100) };
    view.viewer.drawMarks();
  };
  followMouse(
    move,
    () => {
      if (moved) moves.moved();
    },
    true,
  );
}

/** A press in the mode selects the object under it, and moves or resizes the one selected. */
function pressInEditMode(ed: Editor, view: DocView, moves: PendingMoves, e: MouseEvent): void {
  const el = view.viewer.el;
  if (!stateOf(view).editing || e.button !== 0) return;
  const r = el.getBoundingClientRect();
  if (e.clientX - r.left >= el.clientWidth || e.clientY - r.top >= el.clientHeight) return;
  const at = view.viewer.pointAt(e);
  if (!at) return;
  // The click is the mode's: no text selection starts under it.
  e.stopPropagation();
  e.preventDefault();
  el.focus({ preventScroll: true });
  const twice = e.detail === 2;
  const sel = current(view);
  if (sel && sel.page === at.page && !moves.busy && !twice) {
    // A corner handle of the selected object resizes it; the object itself moves.
    const k = view.viewer.cssPerPt || 1;
    const corner = handleCorners(sel.object.rect, (HANDLE_PX + 6) / k).find((c) => inside(c.rect, at));
    if (corner) return dragObject(view, moves, e, sel, corner.corner);
    if (inside(sel.object.rect, at)) return dragObject(view, moves, e, sel, null);
  }
  const known = knownObjects(view, at.page);
  if (known && !moves.busy) {
    // The page's objects are at hand: select now, so that the press can become a drag.
    const o = objectAt(known, at.x, at.y);
    const next = o ? { page: at.page, object: o, revision: view.state.revision } : null;
    select(view, next);
    if (o && twice) void editObject(ed, view, at.page, o);
    else if (next) dragObject(view, moves, e, next, null);
    return;
  }
  void objectsOf(view, at.page)
    .catch(() => [])
    .then((objects) => {
      const o = objectAt(objects, at.x, at.y);
      if (moves.busy) return; // moves still to be written hold the selection
      select(view, o ? { page: at.page, object: o, revision: view.state.revision } : null);
      if (o && twice) void editObject(ed, view, at.page, o);
    });
}

/** The object under the mouse is outlined while the mode is on. */
function hoverInEditMode(view: DocView, e: MouseEvent): void {
  const s = stateOf(view);
  if (!s.editing) return;
  const at = view.viewer.pointAt(e);
  const objects = at ? knownObjects(view, at.page) : undefined;
  const o = at && objects ? objectAt(objects, at.x, at.y) : null;
  const next = o && at ? { page: at.page, rect: o.rect, kind: 'object' as const } : null;
  if (next?.rect !== s.hover?.rect) {
    s.hover = next;
    view.viewer.drawMarks();
  }
}

/** The mode's keys: the arrows move the selected object, Delete removes it, Enter edits it, Esc stops. */
function keyInEditMode(ed: Editor, view: DocView, moves: PendingMoves, e: KeyboardEvent): void {
  const s = stateOf(view);
  if (!s.editing || view.el.hidden || !view.el.isConnected || modalOpen() || e.ctrlKey || e.metaKey || e.altKey) return;
  const t = e.target as HTMLElement;
  if (t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement) return;
  if (document.querySelector('.menu')) return; // an open menu has the keys
  // While moves are being written the document's revision moves on under the selection.
  const sel = moves.writing ? s.selected : current(view);
  const handled = () => {
    e.preventDefault();
    e.stopPropagation();
  };
  if (e.key === 'Escape') {
    // Esc stops, as the bar says; moves not yet written are written first.
    handled();
    moves.finish(() => stateOf(view).editing && toggleEditMode(view));
    return;
  }
  if (!sel) return;
  const step = nudgeFor(e.key, e.shiftKey);
  if (step) {
    handled();
    sel.object = { ...sel.object, rect: movedRect(sel.object.rect, step.dx, step.dy, 100) };
    view.viewer.drawMarks();
    moves.moved(SETTLE_MS);
  } else if ((e.key === 'Delete' || e.key === 'Backspace') && !moves.busy) {
    handled();
    select(view, null);
    void deleteObject(ed, view, sel.page, sel.object);
  } else if (e.key === 'Enter' && !moves.busy) {
    handled();
    void editObject(ed, view, sel.page, sel.object);
  }
}

export function attachEditMode(ed: Editor, view: DocView): void {
  const el = view.viewer.el;
  const moves = new PendingMoves(ed, view);
  el.addEventListener('mousedown', (e) => pressInEditMode(ed, view, moves, e), true);
  el.addEventListener('mousemove', (e) => hoverInEditMode(view, e));
  el.addEventListener('mouseleave', () => {
    const s = stateOf(view);
    if (s.hover) {
      s.hover = null;
      view.viewer.drawMarks();
    }
  });
  document.addEventListener('keydown', (e) => keyInEditMode(ed, view, moves, e), true);
}
