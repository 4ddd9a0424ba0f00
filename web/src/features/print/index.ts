// Printing, joined to the window's Tools menu and to Ctrl+P.

import { registerFeature } from '../../ui/features';
import { printDocument } from './print';

registerFeature({
  id: 'print',
  title: 'Print',
  order: 90,
  tools: ({ view }) => [{ label: 'Print…', shortcut: 'Ctrl+P', run: () => void printDocument(view) }],
  shortcuts: { p: ({ view }) => void printDocument(view) },
});
