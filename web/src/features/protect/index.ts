// Security and file size: two items of the Tools menu.

import { registerFeature } from '../../ui/features';
import { reduceFileSize } from './optimize';
import { securityDialog } from './security';
import './style.css';

registerFeature({
  id: 'protect',
  title: 'Protect and reduce',
  order: 60,
  tools: ({ editor, view }) => [
    { label: 'Security…', run: () => void securityDialog(editor, view) },
    { label: 'Reduce file size…', run: () => void reduceFileSize(editor, view) },
  ],
});
