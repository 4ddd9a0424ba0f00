// Comparing two versions of a document: Tools → "Compare with…" and the start
// screen's "Compare files…" choose them, the engine compares them as a long
// job, and the results window shows the differences and saves a report.

import { longJob, registerFeature, type ToolContext } from '../../ui/features';
import type { DocView } from '../../ui/docview';
import { messageBox } from '../../ui/overlay';
import { chooseDocuments, noteOpened, type Chosen } from './choose';
import { compareArgs, progressText, type CompareResult } from './model';
import { current, type Comparison } from './comparison';
import { showResults } from './results';
import './style.css';

// The latest comparison, shown again from the Tools menu while both documents are unchanged.
let last: Comparison | null = null;

async function compare(ctx: ToolContext): Promise<void> {
  const chosen = await chooseDocuments(ctx.view);
  if (!chosen) return;
  try {
    await compareChosen(ctx, chosen);
  } finally {
    // A file opened for the comparison alone closes with its results.
    chosen.release();
  }
}

async function compareChosen(ctx: ToolContext, chosen: Chosen): Promise<void> {
  const { a, b, visual } = chosen;
  const args = compareArgs(a.id, b.id, visual);
  if (typeof args === 'string') return messageBox('Compare documents', args);
  const revisionA = a.state.revision;
  const revisionB = b.state.revision;
  const wordSteps = a.state.pageCount + b.state.pageCount;
  const result = await longJob<CompareResult>('pdf_compare_start', args, {
    title: 'Comparing documents',
    topic: 'search',
    failure: 'Could not compare the documents',
    describe: (done, total) => progressText(done, total, wordSteps),
  });
  if (!result) return;
  last = { a, b, revisionA, revisionB, visual, result };
  await showResults(ctx.editor, last);
}

function lastFor(view: DocView): Comparison | null {
  return current(last) && (last.a === view || last.b === view) ? last : null;
}

registerFeature({
  id: 'compare',
  title: 'Compare',
  order: 70,
  tools: (ctx) => {
    const shown = lastFor(ctx.view);
    return [
      { label: 'Compare with…', run: () => void compare(ctx) },
      ...(shown ? [{ label: 'Comparison results', run: () => void showResults(ctx.editor, shown) }] : []),
    ];
  },
  start: [
    {
      label: 'Compare files…',
      hint: 'Find what changed between two versions',
      topic: 'search',
      run: (ctx) => void compare(ctx),
    },
  ],
  opened: (ctx) => noteOpened(ctx.view),
});
