// The window's keyboard shortcuts: Ctrl combinations for files, history,
// zoom, bookmarks, tabs and the page commands (then the editing tools' own),
// function keys, Alt+arrows for Back and Forward, and plain keys that move
// through the pages of the document shown.

import { zoomIn, zoomOut } from '../logic/zoom';
import { showProperties } from './dialogs';
import { features } from './features';
import { rotatePages } from './organise';
import { modalOpen, showError } from './overlay';
import type { WindowActions } from './window-actions';

/** Handles a key pressed anywhere in the window, unless a dialog is open or a control took it. */
export function onKey(w: WindowActions, e: KeyboardEvent): void {
  if (modalOpen() || e.defaultPrevented) return;
  const t = e.target as HTMLElement;
  const typing = t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement;
  const ctrl = e.ctrlKey || e.metaKey;
  // WebKitGTK names Shift+Tab "Unidentified" (the key is ISO_Left_Tab): the key's code still says Tab.
  const key = e.code === 'Tab' || e.keyCode === 9 ? 'Tab' : e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const v = w.active;
  const run = (fn: () => void) => {
    e.preventDefault();
    fn();
  };
  // Tab from the page goes on to the toolbar, the window's first stop: past
  // the page the web view would hand the keyboard out of the window first.
  if (key === 'Tab' && !ctrl && !e.altKey && !e.shiftKey && v && t === v.viewer.el) return run(() => w.focusToolbar());
  if (ctrl && !e.altKey) {
    if (typing && ['a', 'c', 'v', 'x', 'z', 'y'].includes(key)) return;
    switch (key) {
      case 'o': return run(() => void w.openDialog());
      case 's': return run(() => v && void (e.shiftKey ? w.saveAs(v) : w.save(v)));
      case 'w': return run(() => v && void w.closeView(v));
      case 'q': return run(() => void w.requestClose());
      case 'f': return run(() => v?.search.open());
      case 'z': return run(() => v && void (e.shiftKey ? w.redo(v) : w.undo(v)));
      case 'y': return run(() => v && void w.redo(v));
      case '=': case '+': return run(() => v?.viewer.setZoom(zoomIn(v.viewer.zoom)));
      case '-': case '_': return run(() => v?.viewer.setZoom(zoomOut(v.viewer.zoom)));
      case '0': return run(() => v?.viewer.setZoom(1));
      case '1': return run(() => v?.viewer.setFit('page'));
      case '2': return run(() => v?.viewer.setFit('width'));
      case 'd': return run(() => v && void v.toggleBookmark().catch((err) => showError(err, 'Could not change the bookmark')));
      case 'g': return run(() => v && w.focusPageBox());
      case 'l': return run(() => v && void rotatePages(w, v, -90));
      case 'r': return run(() => v && void rotatePages(w, v, 90));
      case 'c': return run(() => v && void w.copySelection(v));
      case 'a': return run(() => v && void v.viewer.selectAllOnPage());
      case 'Tab': return run(() => w.cycleTab(e.shiftKey ? -1 : 1));
      case 'PageDown': return run(() => w.cycleTab(1));
      case 'PageUp': return run(() => w.cycleTab(-1));
      case 'Home': return run(() => v?.viewer.goToPage(0));
      case 'End': return run(() => v?.viewer.goToEnd());
    }
    const tool = v && !e.shiftKey ? features().find((f) => f.shortcuts?.[key]) : undefined;
    if (tool && v) run(() => tool.shortcuts![key]({ editor: w, view: v }));
    return;
  }
  if (e.key === 'F11') return run(() => void w.toggleFullscreen());
  if (e.key === 'F3' && v) return run(() => (v.search.isOpen ? v.search.step(!e.shiftKey) : v.search.open()));
  if (e.key === 'F9' && v) return run(() => {
    v.toggleSide();
    w.refreshToolbar();
  });
  if (e.key === 'Enter' && e.altKey && v) return run(() => void showProperties(v));
  // Back and Forward across links and outline entries followed.
  if (e.altKey && !ctrl && e.key === 'ArrowLeft' && v && !typing) return run(() => v.viewer.back());
  if (e.altKey && !ctrl && e.key === 'ArrowRight' && v && !typing) return run(() => v.viewer.forward());
  if (typing || !v) return;
  const viewer = v.viewer;
  const sideways = viewer.el.scrollWidth <= viewer.el.clientWidth + 1;
  switch (e.key) {
    case 'Home': return run(() => viewer.goToPage(0));
    case 'End': return run(() => viewer.goToEnd());
    case 'ArrowLeft': if (sideways) run(() => viewer.goToPage(viewer.current - 1)); return;
    case 'ArrowRight': if (sideways) run(() => viewer.goToPage(viewer.current + 1)); return;
    case 'n': return run(() => viewer.goToPage(viewer.current + 1));
    case 'p': return run(() => viewer.goToPage(viewer.current - 1));
    case 'Escape':
      if (v.search.isOpen) return run(() => v.search.close());
      return run(() => viewer.clearSelection());
  }
}