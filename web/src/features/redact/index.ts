// Redaction: marks drawn over the pages, the page menu's marking items and the
// Tools menu's find, review, apply and hidden-information commands.

import { registerFeature } from '../../ui/features';
import type { MenuItem } from '../../ui/menu';
import './style.css';
import { pressToMarkArea, startMarkingAreas } from './areas';
import {
  applyRedactions,
  findAndRedact,
  markArea,
  marksOf,
  markSelection,
  removeHiddenInfo,
  removeMarksAt,
  reviewMarks,
} from './ui';

registerFeature({
  id: 'redact',
  title: 'Redact',
  order: 50,

  tools: ({ editor, view }) => {
    const n = marksOf(view).size;
    return [
      { label: 'Find and redact…', run: () => void findAndRedact(view, () => void reviewMarks(editor, view)) },
      { label: 'Mark selection for redaction', disabled: !view.hasSelection, run: () => void markSelection(view) },
      { label: 'Mark areas by dragging', run: () => startMarkingAreas(view) },
      { label: n ? `Redaction marks (${n})…` : 'Redaction marks…', run: () => void reviewMarks(editor, view) },
      { label: 'Apply redactions…', disabled: n === 0, run: () => void applyRedactions(editor, view) },
      { label: 'Remove hidden information…', run: () => void removeHiddenInfo(editor, view) },
    ];
  },

  pageMenu: ({ view }, at) => {
    const items: MenuItem[] = [
      { label: 'Mark for redaction', disabled: !view.hasSelection, run: () => void markSelection(view) },
      { label: 'Mark areas by dragging', run: () => startMarkingAreas(view) },
      { label: 'Mark area for redaction…', run: () => void markArea(view, at) },
    ];
    if (marksOf(view).at(at.page, at.x, at.y).length)
      items.push({ label: 'Remove redaction mark', run: () => removeMarksAt(view, at) });
    return items;
  },

  pagePress: ({ view }, at, e) => pressToMarkArea(view, at, e),

  pageMarks: (view, page) =>
    marksOf(view)
      .forPage(page)
      .flatMap((m) => m.rects.map((rect) => ({ rect, className: 'redact-mark', testid: 'redact-mark', title: m.text ?? undefined }))),
});
