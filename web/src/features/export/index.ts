// Export, images to PDF and text recognition, joined to the window's Tools
// menu, the page menu and the start screen.

import { dirName } from '../../logic/format';
import { registerFeature, toolItems } from '../../ui/features';
import { exportPages } from './export-dialog';
import { imagesToPdf } from './images-to-pdf';
import { recogniseText } from './ocr';
import './style.css';

registerFeature({
  id: 'export',
  title: 'Export and OCR',
  order: 80,
  tools: toolItems([
    ['Export…', exportPages],
    ['Recognise text (OCR)…', recogniseText],
    ['Images to PDF…', (editor, view) => imagesToPdf(editor, dirName(view.state.path) || undefined)],
  ]),
  pageMenu: ({ editor, view }, at) => [{ label: 'Export page…', run: () => void exportPages(editor, view, at.page) }],
  start: [
    {
      label: 'Images to PDF…',
      hint: 'Scans and photos into one PDF',
      topic: 'media',
      run: ({ editor }) => void imagesToPdf(editor),
    },
  ],
});
