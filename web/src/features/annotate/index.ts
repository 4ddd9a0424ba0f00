// Comments and signatures: marking selected text, notes, text boxes, shapes
// and drawings on the page, the annotations chosen, moved and resized with the
// mouse, the Comments pane of the side panel, and stored signatures.
import './style.css';
import { registerFeature, toolItems } from '../../ui/features';
import { attachComments, outlinedOn, showComments } from './comments';
import { pressToDraw, startDrawing } from './draw';
import { addNote, addTextBox, markDialog, markSelection } from './marks';
import { loadNotes, pressOnNote } from './notes';
import { attachAnnotationChoice, chosenMarks, pressOnAnnotation } from './select';
import { showSignatures } from './signatures';
import { relistIfChanged } from './store';

registerFeature({
  id: 'annotate',
  title: 'Comment',
  order: 10,
  tools: toolItems([
    ['Comments', showComments],
    ['Draw on the page', (editor, view) => startDrawing(editor, view)],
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
      { label: 'Draw a rectangle', run: () => startDrawing(editor, view, 'square') },
      { label: 'Draw an ellipse', run: () => startDrawing(editor, view, 'circle') },
      { label: 'Draw with the pen', run: () => startDrawing(editor, view, 'ink') },
      { label: 'Place signature here…', run: () => void showSignatures(editor, view, at) },
    ];
  },
  opened: ({ editor, view }) => {
    attachAnnotationChoice(editor, view);
    attachComments(editor, view);
    // The listing reads every page; the first page is painted before it.
    view.whenFirstPageShown(() => view.el.isConnected && loadNotes(view));
  },
  pagePress: ({ editor, view }, at, e) =>
    pressToDraw(editor, view, at, e) || pressOnAnnotation(editor, view, at, e) || pressOnNote(editor, view, at, e),
  pageMarks: (view, page) => {
    // The page is drawn anew after every edit: the annotations are listed
    // again then, so that the first press after an edit finds what it made.
    relistIfChanged(view);
    const rect = outlinedOn(view, page);
    const outline = rect ? [{ rect: { x: rect.x - 3, y: rect.y - 3, w: rect.w + 6, h: rect.h + 6 }, className: 'qa-outline', testid: 'qa-outline' }] : [];
    return [...outline, ...chosenMarks(view, page)];
  },
});
