// Printing, joined to the window's Tools menu and to Ctrl+P.

import type { DocView } from '../../ui/docview';
import { registerFeature } from '../../ui/features';
import { modalOpen } from '../../ui/overlay';
import { printDocument } from './print';
import './style.css';

// The documents opened in tabs; the shown one is the view that is not hidden.
const views = new Set<DocView>();

function shownView(): DocView | null {
  for (const v of [...views]) {
    if (!v.el.isConnected) views.delete(v);
    else if (!v.el.hidden) return v;
  }
  return null;
}

registerFeature({
  id: 'print',
  title: 'Print',
  order: 90,
  tools: ({ view }) => [{ label: 'Print…', run: () => void printDocument(view) }],
  opened: ({ view }) => void views.add(view),
});

// The window's shortcuts leave Ctrl+P alone; it prints the document shown
// (and does nothing on the start screen or while a dialog is open).
document.addEventListener('keydown', (e) => {
  if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== 'p') return;
  if (e.defaultPrevented || modalOpen()) return;
  const view = shownView();
  if (!view) return;
  e.preventDefault();
  void printDocument(view);
});
