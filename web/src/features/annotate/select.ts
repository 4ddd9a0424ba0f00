// Annotations chosen, moved and resized on the page with the mouse: a press on
// what an annotation draws chooses it (a mark over text is chosen by a click,
// so that a drag there still selects the text), a drag moves it, the handles
// of a chosen one resize it or move a line's ends; the arrow keys move it a
// point at a time (ten with Shift), Delete removes it, Esc lets go of it.
// Each drag, and each run of arrow keys, is one step of the history.

import type { DocView } from '../../ui/docview';
import type { Editor } from '../../ui/editor';
import type { PageMark, PagePoint } from '../../ui/features';
import { modalOpen } from '../../ui/overlay';
import { pageModeOf } from '../../ui/pagemode';
import { handleAt, handleBoxes, inBox, nudgeFor, type Handle } from '../../logic/boxes';
import { annotations } from './commands';
import { annotationAt, changedShape, changeSpec, handlesOf, isMarkup, isNoChange, lineEnds, type Change } from './geometry';
import { canEdit, type AnnotationInfo } from './logic';
import { closePopup, noteAt, openPopup } from './notes';
import { knownAnnotations, loadAnnotations } from './store';

/** How near the mouse must come to what an annotation draws, in CSS pixels. */
const HIT_PX = 5;
/** The handles' size on the screen, whatever the zoom. */
const HANDLE_PX = 9;
/** How far the mouse goes before a press becomes a drag, CSS pixels. */
const DRAG_SLOP = 3;
/** How long the arrow keys must rest before the moves made so far are written. */
const SETTLE_MS = 450;

interface ChoiceState {
  /** The chosen annotation by id; its record is looked up in the current listing. */
  id: string | null;
  /** The record as last seen, drawn while the listing after an edit is on its way. */
  last: AnnotationInfo | null;
  /** A drag or arrow keys not yet written. */
  change: Change | null;
  writing: boolean;
  timer: ReturnType<typeof setTimeout> | null;
}

const states = new WeakMap<DocView, ChoiceState>();
const watchers = new Set<(view: DocView, chosen: AnnotationInfo | null) => void>();

function stateOf(view: DocView): ChoiceState {
  let s = states.get(view);
  if (!s) {
    s = { id: null, last: null, change: null, writing: false, timer: null };
    states.set(view, s);
  }
  return s;
}

/** The chosen annotation as the current listing has it (null while none is chosen, or it is gone). */
export function chosenAnnotation(view: DocView): AnnotationInfo | null {
  const s = states.get(view);
  if (!s?.id) return null;
  const list = knownAnnotations(view);
  if (!list) return s.writing || s.change ? s.last : null;
  const a = list.find((x) => x.id === s.id) ?? null;
  if (!a && !s.writing) {
    // Deleted, or undone out of existence.
    s.id = null;
    s.last = null;
    s.change = null;
    for (const w of watchers) w(view, null);
    return null;
  }
  if (a) s.last = a;
  return a;
}

/** Chooses an annotation by id on the page (or none), as a press on it does. */
export function chooseAnnotation(view: DocView, id: string | null): void {
  const s = stateOf(view);
  if (s.id === id) return;
  if (s.timer) void flush(view);
  s.id = id;
  s.change = null;
  s.last = id ? (knownAnnotations(view)?.find((a) => a.id === id) ?? null) : null;
  view.viewer.drawMarks();
  for (const w of watchers) w(view, s.last);
}

/** Calls `fn` whenever the annotation chosen on a page changes; answers the way to stop. */
export function onAnnotationChosen(fn: (view: DocView, chosen: AnnotationInfo | null) => void): () => void {
  watchers.add(fn);
  return () => watchers.delete(fn);
}

// ---- Pressing and dragging ------------------------------------------------------------

type Grip = { kind: 'handle'; handle: Handle } | { kind: 'end'; end: 0 | 1 };

/** The handle of the chosen annotation under a point, if any. */
function gripAt(a: AnnotationInfo, at: PagePoint, k: number): Grip | null {
  const size = (HANDLE_PX + 4) / k;
  const handles = handlesOf(a);
  if (handles === 'ends') {
    const ends = lineEnds(a);
    if (!ends) return null;
    for (const end of [1, 0] as const) {
      const p = ends[end];
      if (inBox({ x: p.x - size / 2, y: p.y - size / 2, w: size, h: size }, at)) return { kind: 'end', end };
    }
    return null;
  }
  const handle = handleAt(a.rect, at, size, handles);
  return handle ? { kind: 'handle', handle } : null;
}

function changeFor(grip: Grip | null, dx: number, dy: number): Change {
  if (!grip) return { kind: 'move', dx, dy };
  if (grip.kind === 'end') return { kind: 'end', end: grip.end, dx, dy };
  return { kind: 'resize', handle: grip.handle, dx, dy };
}

/**
 * A press on a page: true when it was on an annotation that can be changed
 * (chosen, and dragged if the mouse moves on). A press anywhere else lets go
 * of the chosen one and leaves the press to the page.
 */
export function pressOnAnnotation(ed: Editor, view: DocView, at: PagePoint, e: MouseEvent): boolean {
  if (e.button !== 0 || e.detail > 1 || pageModeOf(view)) return false;
  const list = knownAnnotations(view);
  if (!list) return false;
  const s = stateOf(view);
  const k = view.viewer.cssPerPt || 1;
  const chosen = chosenAnnotation(view);
  if (chosen && chosen.page === at.page && !s.writing) {
    const grip = gripAt(chosen, at, k);
    if (grip) {
      take(view, e);
      drag(ed, view, chosen, e, grip);
      return true;
    }
  }
  const note = noteAt(list, at);
  const hit = note && canEdit(note) ? note : note ? null : annotationAt(list, at.page, at, HIT_PX / k);
  if (!hit) {
    if (s.id && !s.writing) chooseAnnotation(view, null);
    return false;
  }
  if (isMarkup(hit) && hit.id !== s.id) {
    // The text under a mark stays selectable: only a click chooses the mark.
    afterClick(e, () => chooseAnnotation(view, hit.id));
    if (s.id) chooseAnnotation(view, null);
    return false;
  }
  if (s.writing) return true;
  take(view, e);
  if (hit.kind !== 'note') closePopup();
  chooseAnnotation(view, hit.id);
  drag(ed, view, hit, e, null, hit.kind === 'note' ? () => openPopup(ed, view, hit) : undefined);
  return true;
}

function take(view: DocView, e: MouseEvent): void {
  e.preventDefault();
  view.viewer.el.focus({ preventScroll: true });
}

/** Calls `fn` when the press ends where it began (a click, not a drag). */
function afterClick(e: MouseEvent, fn: () => void): void {
  const x0 = e.clientX;
  const y0 = e.clientY;
  const up = (ev: MouseEvent) => {
    document.removeEventListener('mouseup', up, true);
    if (Math.hypot(ev.clientX - x0, ev.clientY - y0) < DRAG_SLOP) fn();
  };
  document.addEventListener('mouseup', up, true);
}

/** Follows the mouse from a press until it is let go; the change is written then, a click calls `onClick`. */
function drag(ed: Editor, view: DocView, a: AnnotationInfo, e: MouseEvent, grip: Grip | null, onClick?: () => void): void {
  const s = stateOf(view);
  const x0 = e.clientX;
  const y0 = e.clientY;
  let moved = false;
  const move = (ev: MouseEvent) => {
    if (!moved && Math.hypot(ev.clientX - x0, ev.clientY - y0) < DRAG_SLOP) return;
    if (!moved) closePopup();
    moved = true;
    const k = view.viewer.cssPerPt || 1;
    s.change = changeFor(grip, (ev.clientX - x0) / k, (ev.clientY - y0) / k);
    view.viewer.drawMarks();
  };
  const stop = () => {
    document.removeEventListener('mousemove', move, true);
    document.removeEventListener('mouseup', up, true);
    document.removeEventListener('keydown', key, true);
  };
  const up = () => {
    stop();
    if (!moved) {
      s.change = null;
      onClick?.();
      return;
    }
    void write(ed, view, a);
  };
  const key = (ev: KeyboardEvent) => {
    if (ev.key !== 'Escape') return;
    // Esc while dragging puts the annotation back where it was.
    ev.preventDefault();
    ev.stopPropagation();
    stop();
    s.change = null;
    view.viewer.drawMarks();
  };
  document.addEventListener('mousemove', move, true);
  document.addEventListener('mouseup', up, true);
  document.addEventListener('keydown', key, true);
}

/** Writes the change in progress as one step; the chosen annotation stays chosen. */
async function write(ed: Editor, view: DocView, a: AnnotationInfo): Promise<void> {
  const s = stateOf(view);
  const change = s.change;
  if (s.timer) clearTimeout(s.timer);
  s.timer = null;
  if (!change || isNoChange(change)) {
    s.change = null;
    view.viewer.drawMarks();
    return;
  }
  s.writing = true;
  const what = change.kind === 'move' ? 'Could not move the comment' : 'Could not change the size of the comment';
  try {
    await ed.edit(view, what, () => annotations.update(view.id, a.id, changeSpec(a, change)));
    // Drawn where it went until the listing of the new revision has it there.
    await loadAnnotations(view);
  } finally {
    s.writing = false;
    if (s.change === change) s.change = null;
    view.viewer.drawMarks();
  }
}

/** Writes arrow-key moves not yet written. */
function flush(view: DocView): Promise<void> | void {
  const s = states.get(view);
  const a = s?.last;
  if (!s?.timer || !a || !editorOf(view)) return;
  return write(editorOf(view)!, view, a);
}

// The editor of each view with keys attached, for writes started by a timer.
const editors = new WeakMap<DocView, Editor>();
function editorOf(view: DocView): Editor | undefined {
  return editors.get(view);
}

// ---- What is drawn over the page ---------------------------------------------------------

/** The chosen annotation's outline and handles, where a drag in progress puts them. */
export function chosenMarks(view: DocView, page: number): PageMark[] {
  const a = chosenAnnotation(view);
  if (!a || a.page !== page) return [];
  const s = stateOf(view);
  const shape = s.change ? changedShape(a, s.change) : { rect: a.rect, line: a.line };
  const k = view.viewer.cssPerPt || 1;
  const pad = 2 / k;
  const r = shape.rect;
  const out: PageMark[] = [
    { rect: { x: r.x - pad, y: r.y - pad, w: r.w + 2 * pad, h: r.h + 2 * pad }, className: 'qa-chosen', testid: 'qa-chosen' },
  ];
  const size = HANDLE_PX / k;
  const handles = handlesOf(a);
  if (handles === 'ends' && shape.line) {
    const [x1, y1, x2, y2] = shape.line;
    [
      [x1, y1],
      [x2, y2],
    ].forEach(([x, y], i) =>
      out.push({ rect: { x: x - size / 2, y: y - size / 2, w: size, h: size }, className: 'qa-handle end', testid: `qa-handle qa-handle-end${i}`, title: 'Drag to move this end' }),
    );
  } else if (handles !== 'ends') {
    for (const hb of handleBoxes(r, size, handles))
      out.push({ rect: hb.rect, className: `qa-handle ${hb.handle}`, testid: `qa-handle qa-handle-${hb.handle}`, title: 'Drag to resize' });
  }
  return out;
}

const CURSORS: Record<Handle, string> = {
  nw: 'nwse-resize',
  se: 'nwse-resize',
  ne: 'nesw-resize',
  sw: 'nesw-resize',
  n: 'ns-resize',
  s: 'ns-resize',
  e: 'ew-resize',
  w: 'ew-resize',
};

/** Keys and the pointer's look over annotations, once per open document. */
export function attachAnnotationChoice(ed: Editor, view: DocView): void {
  editors.set(view, ed);
  const el = view.viewer.el;
  el.addEventListener('mousemove', (e) => {
    if (e.buttons || pageModeOf(view)) return;
    const at = view.viewer.pointAt(e);
    const list = knownAnnotations(view);
    let cursor = '';
    if (at && list) {
      const k = view.viewer.cssPerPt || 1;
      const chosen = chosenAnnotation(view);
      const grip = chosen && chosen.page === at.page ? gripAt(chosen, at, k) : null;
      if (grip) cursor = grip.kind === 'end' ? 'crosshair' : CURSORS[grip.handle];
      else {
        const hit = annotationAt(list, at.page, at, HIT_PX / k);
        if (hit && (!isMarkup(hit) || hit.id === chosen?.id)) cursor = hit.kind === 'note' ? 'pointer' : 'move';
      }
    }
    if (el.style.cursor !== cursor) el.style.cursor = cursor;
  });
  document.addEventListener(
    'keydown',
    (e) => {
      if (view.el.hidden || !view.el.isConnected || modalOpen() || e.ctrlKey || e.metaKey || e.altKey) return;
      const t = e.target as HTMLElement;
      if (t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement || t?.isContentEditable) return;
      // The keys of the side panel (the comments list's arrows) are its own.
      if (t?.closest?.('.sidepanel')) return;
      if (document.querySelector('.menu') || pageModeOf(view)) return;
      const a = chosenAnnotation(view);
      if (!a) return;
      const s = stateOf(view);
      const handled = () => {
        e.preventDefault();
        e.stopPropagation();
      };
      const step = nudgeFor(e.key, e.shiftKey);
      if (step) {
        handled();
        if (s.writing) return;
        const before = s.change?.kind === 'move' ? s.change : { kind: 'move' as const, dx: 0, dy: 0 };
        s.change = { kind: 'move', dx: before.dx + step.dx, dy: before.dy + step.dy };
        view.viewer.drawMarks();
        if (s.timer) clearTimeout(s.timer);
        s.timer = setTimeout(() => void write(ed, view, a), SETTLE_MS);
      } else if ((e.key === 'Delete' || e.key === 'Backspace') && !s.writing && !s.change) {
        handled();
        chooseAnnotation(view, null);
        void ed.edit(view, 'Could not delete the comment', () => annotations.remove(view.id, [a.id]), 'trash');
      } else if (e.key === 'Escape') {
        handled();
        if (s.timer) void write(ed, view, a).then(() => chooseAnnotation(view, null));
        else chooseAnnotation(view, null);
      } else if (e.key === 'Enter' && a.kind === 'note' && !s.change) {
        handled();
        openPopup(ed, view, a);
      }
    },
    true,
  );
}
