// Security and file size: two items of the Tools menu.

import { registerFeature, toolItems } from '../../ui/features';
import { reduceFileSize } from './optimize';
import { securityDialog } from './security';
import './style.css';

registerFeature({
  id: 'protect',
  title: 'Protect and reduce',
  order: 60,
  tools: toolItems([
    ['Security…', securityDialog],
    ['Reduce file size…', reduceFileSize],
  ]),
});
