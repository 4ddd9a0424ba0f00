// Headers and footers, page numbers, Bates numbers, watermarks and
// backgrounds: the stamp tools of the Tools menu.

import { registerFeature, toolItems } from '../../ui/features';
import { backgroundDialog, batesDialog, headerFooterDialog, pageNumbersDialog, removeStampsDialog, watermarkDialog } from './dialogs';
import './style.css';

registerFeature({
  id: 'stamps',
  title: 'Stamps and watermarks',
  order: 40,
  tools: toolItems([
    ['Header and footer…', headerFooterDialog],
    ['Page numbers…', pageNumbersDialog],
    ['Bates numbering…', batesDialog],
    ['Watermark…', watermarkDialog],
    ['Background…', backgroundDialog],
    ['Remove stamps…', removeStampsDialog],
  ]),
});
