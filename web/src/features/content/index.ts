// Editing page content: text, pictures, links and white-out added at the
// point of a right click, and the text or picture under it edited, moved,
// replaced or deleted; Tools → Edit content selects objects with the mouse
// and moves them with the arrow keys.

import { registerFeature, type PagePoint } from '../../ui/features';
import type { DocView } from '../../ui/docview';
import { showMenu, type MenuItem } from '../../ui/menu';
import type { Editor } from '../../ui/editor';
import { toast } from '../../ui/overlay';
import {
  addImageAt,
  addLinkAt,
  addTextAt,
  deleteObject,
  editTextObject,
  moveObject,
  replaceImageObject,
  whiteoutAt,
} from './dialogs';
import { attachEditMode, toggleEditMode } from './mode';
import { objectAt, type PageObject } from './model';
import { knownObjects, marksFor, objectsOf, setFocus, stateOf } from './state';
import './style.css';

function objectItems(ed: Editor, view: DocView, page: number, o: PageObject): MenuItem[] {
  const items: MenuItem[] = [];
  if (o.kind === 'text') items.push({ label: 'Edit text…', run: () => void editTextObject(ed, view, page, o) });
  else items.push({ label: 'Replace image…', run: () => void replaceImageObject(ed, view, page, o) });
  items.push(
    { label: 'Move / resize…', run: () => void moveObject(ed, view, page, o) },
    { label: 'Delete object', run: () => void deleteObject(ed, view, page, o) },
  );
  return items;
}

/** Outlines the object a menu is about until the menu goes (a press anywhere, Escape, the window left). */
function holdOutline(view: DocView, page: number, o: PageObject): void {
  const focus = { page, rect: o.rect, kind: 'object' as const };
  setFocus(view, focus);
  const release = (e: Event) => {
    if (e instanceof KeyboardEvent && e.key !== 'Escape') return;
    document.removeEventListener('mousedown', release, true);
    document.removeEventListener('keydown', release, true);
    window.removeEventListener('blur', release);
    // A dialog opened from the menu has put its own outline in place by now.
    if (stateOf(view).focus === focus) setFocus(view, null);
  };
  setTimeout(() => {
    document.addEventListener('mousedown', release, true);
    document.addEventListener('keydown', release, true);
    window.addEventListener('blur', release);
  }, 0);
}

function addItems(ed: Editor, view: DocView, at: PagePoint): MenuItem[] {
  return [
    { label: 'Add text here…', run: () => void addTextAt(ed, view, at) },
    { label: 'Add image here…', run: () => void addImageAt(ed, view, at) },
    { label: 'Add link here…', run: () => void addLinkAt(ed, view, at) },
    { label: 'White out…', run: () => void whiteoutAt(ed, view, at) },
  ];
}

/** The items for a point whose page objects are known: those of the object under it, if any, then the adding ones. */
function menuFor(ed: Editor, view: DocView, at: PagePoint, objects: readonly PageObject[]): MenuItem[] {
  const o = objectAt(objects, at.x, at.y);
  if (!o) return addItems(ed, view, at);
  holdOutline(view, at.page, o);
  return [...objectItems(ed, view, at.page, o), { separator: true, label: '' }, ...addItems(ed, view, at)];
}

/** The menu again once the page's objects are known (a right click that came before the pointer had rested). */
async function lookUpMenu(ed: Editor, view: DocView, at: PagePoint): Promise<void> {
  const objects = await objectsOf(view, at.page).catch(() => []);
  const where = stateOf(view).menuAt;
  if (!objectAt(objects, at.x, at.y) || !where) {
    toast('There is no text or image at that place.');
    return;
  }
  showMenu(menuFor(ed, view, at, objects), where);
}

registerFeature({
  id: 'content',
  title: 'Edit content',
  order: 30,
  tools: ({ view }) => [
    {
      label: stateOf(view).editing ? 'Stop editing content' : 'Edit content',
      shortcut: stateOf(view).editing ? 'Esc' : undefined,
      run: () => toggleEditMode(view),
    },
  ],
  pageMenu: ({ editor, view }, at) => {
    const objects = knownObjects(view, at.page);
    if (objects) return menuFor(editor, view, at, objects);
    return [
      { label: 'Edit the text or image here…', run: () => void lookUpMenu(editor, view, at) },
      { separator: true, label: '' },
      ...addItems(editor, view, at),
    ];
  },
  opened: ({ editor, view }) => {
    const el = view.viewer.el;
    // The objects of the page under the pointer are listed while it rests
    // there, so that a right click finds them at once.
    el.addEventListener('mousemove', (e) => {
      const at = view.viewer.pointAt(e);
      if (at && !knownObjects(view, at.page)) void objectsOf(view, at.page).catch(() => null);
    });
    el.addEventListener('contextmenu', (e) => (stateOf(view).menuAt = { x: e.clientX, y: e.clientY }));
    attachEditMode(editor, view);
  },
  pageMarks: (view, page) => marksFor(view, page),
});
