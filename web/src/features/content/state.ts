// What the content tools keep per open document: the page objects as last
// listed, and the rectangles drawn over the pages (the object a menu or a
// dialog is about, the area being placed, the object under the pointer and
// the one selected while editing content).

import { api, type Area, type DocState } from '../../api';
import { CORNER_HANDLES, handleBoxes } from '../../logic/boxes';
import { errorCode } from '../../logic/errors';
import type { DocView } from '../../ui/docview';
import type { PageMark } from '../../ui/features';
import type { Editor } from '../../ui/editor';
import { messageBox } from '../../ui/overlay';
import type { Topic } from '../../ui/theme-icons';
import { content } from './commands';
import { contentErrorText, ObjectCache, type PageObject } from './model';

export interface Outline {
  page: number;
  rect: Area;
  /** "object": an object on the page; "area": a place being chosen for something new. */
  kind: 'object' | 'area';
}

export interface ContentState {
  cache: ObjectCache;
  /** What the open menu or dialog is about. */
  focus: Outline | null;
  /** Edit mode: the object under the pointer, and the one chosen. */
  editing: boolean;
  hover: Outline | null;
  selected: { page: number; object: PageObject; revision: number } | null;
  /** Where the last context menu opened, in window pixels. */
  menuAt: { x: number; y: number } | null;
}

const states = new WeakMap<DocView, ContentState>();

export function stateOf(view: DocView): ContentState {
  let s = states.get(view);
  if (!s) {
    s = {
      cache: new ObjectCache((page) => content.objects(view.id, page)),
      focus: null,
      editing: false,
      hover: null,
      selected: null,
      menuAt: null,
    };
    states.set(view, s);
  }
  return s;
}

export function objectsOf(view: DocView, page: number): Promise<PageObject[]> {
  return stateOf(view).cache.load(view.state.revision, page);
}

export function knownObjects(view: DocView, page: number): PageObject[] | undefined {
  return stateOf(view).cache.peek(view.state.revision, page);
}

export function setFocus(view: DocView, focus: Outline | null): void {
  stateOf(view).focus = focus;
  view.viewer.drawMarks();
}

export function marksFor(view: DocView, page: number): PageMark[] {
  const s = states.get(view);
  if (!s) return [];
  const out: PageMark[] = [];
  if (s.editing && s.hover?.page === page && !(s.selected && sameRect(s.selected.object.rect, s.hover.rect)))
    out.push({ rect: s.hover.rect, className: 'content-hover', testid: 'content-hover' });
  const sel = s.selected;
  if (s.editing && sel?.page === page && sel.revision === view.state.revision) {
    out.push({ rect: sel.object.rect, className: 'content-selected', testid: 'content-selected' });
    // Corner handles, a fixed size on screen whatever the zoom.
    const k = view.viewer.cssPerPt || 1;
    for (const c of handleCorners(sel.object.rect, HANDLE_PX / k))
      out.push({ rect: c.rect, className: `content-handle ${c.corner}`, testid: `content-handle content-handle-${c.corner}`, title: 'Drag to resize' });
  }
  if (s.focus?.page === page) {
    const kind = s.focus.kind === 'area' ? 'content-area' : 'content-focus';
    out.push({ rect: s.focus.rect, className: kind, testid: kind });
  }
  return out;
}

/** Handle size on screen, CSS pixels. */
export const HANDLE_PX = 9;

export type Corner = 'nw' | 'ne' | 'sw' | 'se';

/** The four handle squares of a box (`size` points), centred on its corners. */
export function handleCorners(r: Area, size: number): { corner: Corner; rect: Area }[] {
  return handleBoxes(r, size, CORNER_HANDLES).map(({ handle, rect }) => ({ corner: handle as Corner, rect }));
}

function sameRect(a: Area, b: Area): boolean {
  return a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;
}

/**
 * Runs a content edit through the window's editor (undo, the dirty mark, the
 * redraw). The engine's own refusals of these commands are explained here, by
 * the tool that meets them: the engine has put the document back, so its
 * state is taken as it now is and the reason shown.
 */
export async function contentEdit(
  ed: Editor,
  view: DocView,
  what: string,
  run: () => Promise<DocState>,
  topic?: Topic,
): Promise<DocState | null> {
  let refusal: string | null = null;
  const state = await ed.edit(
    view,
    what,
    async () => {
      try {
        return await run();
      } catch (err) {
        const text = contentErrorText(errorCode(err));
        if (!text) throw err;
        refusal = text;
        return api.state(view.id);
      }
    },
    topic,
  );
  if (refusal) {
    await messageBox(what, refusal);
    return null;
  }
  return state;
}
