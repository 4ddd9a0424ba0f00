// Headers and footers, page numbers, Bates numbers, watermarks and
// backgrounds: the stamp tools of the Tools menu.

import { registerFeature } from '../../ui/features';
import { backgroundDialog, batesDialog, headerFooterDialog, pageNumbersDialog, removeStampsDialog, watermarkDialog } from './dialogs';
import './style.css';

registerFeature({
  id: 'stamps',
  title: 'Stamps and watermarks',
  order: 40,
  tools: ({ editor, view }) => [
    { label: 'Header and footer…', run: () => void headerFooterDialog(editor, view) },
    { label: 'Page numbers…', run: () => void pageNumbersDialog(editor, view) },
    { label: 'Bates numbering…', run: () => void batesDialog(editor, view) },
    { label: 'Watermark…', run: () => void watermarkDialog(editor, view) },
    { label: 'Background…', run: () => void backgroundDialog(editor, view) },
    { label: 'Remove stamps…', run: () => void removeStampsDialog(editor, view) },
  ],
});
