// Comments and signatures: marking selected text, notes, text boxes and
// shapes from the page's menu, the Comments list, and stored signatures.
import './style.css';
import { registerFeature, toolItems } from '../../ui/features';
import { outlinedOn, showComments } from './comments';
import { addNote, addShape, addTextBox, markDialog, markSelection } from './marks';
import { loadNotes, pressOnNote } from './notes';
import { showSignatures } from './signatures';

registerFeature({
  id: 'annotate',
  title: 'Comment',
  order: 10,
  tools: toolItems([
    ['Comments…', showComments],
    ['Signatures…', showSignatures],
  ]),
  pageMenu: ({ editor, view }, at) => {
    // Marking is offered only over a selection, to keep the menu short.
    const marking = view.hasSelection
      ? [
          { label: 'Highlight', run: () => void markSelection(editor, view, 'highlight') },
          { label: 'Underline', run: () => void markSelection(editor, view, 'underline') },
          { label: 'Strike out', run: () => void markSelection(editor, view, 'strikeout') },
          { label: 'Mark text…', run: () => void markDialog(editor, view) },
          { separator: true, label: '' },
        ]
      : [];
    return [
      ...marking,
      { label: 'Add note here…', run: () => void addNote(editor, view, at) },
      { label: 'Add text box here…', run: () => void addTextBox(editor, view, at) },
      { label: 'Add rectangle here', run: () => void addShape(editor, view, at, 'square') },
      { label: 'Add ellipse here', run: () => void addShape(editor, view, at, 'circle') },
      { label: 'Place signature here…', run: () => void showSignatures(editor, view, at) },
    ];
  },
  opened: ({ view }) => setTimeout(() => view.el.isConnected && loadNotes(view), 500),
  pagePress: ({ editor, view }, at, e) => pressOnNote(editor, view, at, e),
  pageMarks: (view, page) => {
    const rect = outlinedOn(view, page);
    return rect ? [{ rect: { x: rect.x - 3, y: rect.y - 3, w: rect.w + 6, h: rect.h + 6 }, className: 'qa-outline', testid: 'qa-outline' }] : [];
  },
});
