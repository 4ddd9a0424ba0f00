// The window's menus: the application menu, the Tools menu, and the context
// menus of the page thumbnails and of the page view. Each lists commands of
// the window (WindowActions), the page commands and the editing tools' items.

import { showAbout, showProperties } from './dialogs';
import type { DocView } from './docview';
import type { Editor } from './editor';
import { collectItems, features } from './features';
import { showMenu, type MenuItem } from './menu';
import { cropPages, deletePages, duplicatePages, extractPages, insertBlank, insertFiles, mergeFiles, resizePages, rotatePages, splitDocument } from './organise';
import { showError } from './overlay';
import type { WindowActions } from './window-actions';

/** The application menu under the title bar's menu button. */
export function showAppMenu(w: WindowActions, anchor: HTMLElement): void {
  const v = w.active;
  const items: MenuItem[] = [
    { label: 'Open…', shortcut: 'Ctrl+O', run: () => void w.openDialog() },
    { label: 'Merge files…', run: () => void mergeFiles(w, v ? [v.state.path] : []) },
    { separator: true, label: '' },
    { label: 'Save', shortcut: 'Ctrl+S', disabled: !v, run: () => v && void w.save(v) },
    { label: 'Save as…', shortcut: 'Ctrl+Shift+S', disabled: !v, run: () => v && void w.saveAs(v) },
    { label: 'Close', shortcut: 'Ctrl+W', disabled: !v, run: () => v && void w.closeView(v) },
    { label: 'Quit', shortcut: 'Ctrl+Q', run: () => void w.requestClose() },
    { separator: true, label: '' },
    { label: 'Extract pages…', disabled: !v, run: () => v && void extractPages(w, v) },
    { label: 'Split document…', disabled: !v, run: () => v && void splitDocument(w, v) },
    { label: 'Insert files…', disabled: !v, run: () => v && void insertFiles(w, v) },
    { label: 'Insert blank page…', disabled: !v, run: () => v && void insertBlank(w, v) },
    { separator: true, label: '' },
    { label: 'Document properties', shortcut: 'Alt+Enter', disabled: !v, run: () => v && void showProperties(v) },
    { label: 'Full screen', shortcut: 'F11', run: () => void w.toggleFullscreen() },
    { separator: true, label: '' },
    { label: 'Check for updates…', run: () => w.showUpdates() },
    { label: 'About Quorvane PDF', run: () => void showAbout() },
  ];
  showMenu(items, anchor);
}

/** The Tools menu: each editing tool's items under its heading. */
export function showTools(w: WindowActions, v: DocView, anchor: HTMLElement): void {
  const ctx = { editor: w as Editor, view: v };
  const items = collectItems(features().map((f) => ({ title: f.title, items: f.tools?.(ctx) ?? [] })));
  if (items.length) showMenu(items, anchor);
}

/** The page commands for the pages selected, from the thumbnails or the side panel. */
export function pageMenu(w: WindowActions, v: DocView, at: HTMLElement | { x: number; y: number }): void {
  showMenu(
    [
      { label: 'Rotate left', shortcut: 'Ctrl+L', run: () => void rotatePages(w, v, -90) },
      { label: 'Rotate right', shortcut: 'Ctrl+R', run: () => void rotatePages(w, v, 90) },
      { label: 'Rotate 180°', run: () => void rotatePages(w, v, 180) },
      { separator: true, label: '' },
      { label: 'Duplicate', run: () => void duplicatePages(w, v) },
      { label: 'Delete', shortcut: 'Delete', run: () => void deletePages(w, v) },
      { separator: true, label: '' },
      { label: 'Insert blank page…', run: () => void insertBlank(w, v) },
      { label: 'Insert files…', run: () => void insertFiles(w, v) },
      { separator: true, label: '' },
      { label: 'Crop…', run: () => void cropPages(w, v) },
      { label: 'Resize…', run: () => void resizePages(w, v) },
      { separator: true, label: '' },
      { label: 'Extract pages…', run: () => void extractPages(w, v) },
      { label: 'Split document…', run: () => void splitDocument(w, v) },
      { label: 'Select all pages', shortcut: 'Ctrl+A', run: () => v.selectPages(Array.from({ length: v.state.pageCount }, (_, i) => i)) },
    ],
    at,
  );
}

/** The context menu of the page view: text, the tools' items for the point, bookmarks and navigation. */
export function viewerMenu(w: WindowActions, v: DocView, e: MouseEvent): void {
  const page = v.viewer.current;
  const at = v.viewer.pointAt(e);
  const ctx = { editor: w as Editor, view: v };
  const extra = at ? collectItems(features().map((f) => ({ items: f.pageMenu?.(ctx, at) ?? [] }))) : [];
  showMenu(
    [
      { label: 'Copy', shortcut: 'Ctrl+C', disabled: !v.hasSelection, run: () => void w.copySelection(v) },
      { label: 'Select all text on this page', shortcut: 'Ctrl+A', run: () => void v.viewer.selectAllOnPage() },
      { separator: true, label: '' },
      ...extra,
      ...(extra.length ? [{ separator: true, label: '' }] : []),
      {
        label: v.isBookmarked(page) ? 'Remove bookmark' : 'Bookmark this page',
        shortcut: 'Ctrl+D',
        run: () => void v.toggleBookmark(page).catch((err) => showError(err, 'Could not change the bookmark')),
      },
      { label: 'Find…', shortcut: 'Ctrl+F', run: () => v.search.open() },
      { label: 'Back', shortcut: 'Alt+Left', disabled: !v.viewer.canGoBack, run: () => v.viewer.back() },
      { label: 'Forward', shortcut: 'Alt+Right', disabled: !v.viewer.canGoForward, run: () => v.viewer.forward() },
      { separator: true, label: '' },
      { label: 'Rotate left', shortcut: 'Ctrl+L', run: () => void rotatePages(w, v, -90) },
      { label: 'Rotate right', shortcut: 'Ctrl+R', run: () => void rotatePages(w, v, 90) },
      { separator: true, label: '' },
      { label: 'Document properties', shortcut: 'Alt+Enter', run: () => void showProperties(v) },
    ],
    { x: e.clientX, y: e.clientY },
  );
}
