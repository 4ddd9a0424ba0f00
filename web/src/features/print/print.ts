// Printing: the document goes to the system print operation. Its dialog
// comes at once and asks which pages; each page it prints is drawn by the
// engine when the operation reaches it, and the operation shows its own
// progress and Cancel. How it ended comes back as an event.

import { api } from '../../api';
import { listen } from '../../bridge';
import type { DocView } from '../../ui/docview';
import { showError } from '../../ui/overlay';

/** The outcome of a print operation, as the window reports it. */
export interface PrintEnded {
  outcome: 'printed' | 'cancelled' | 'failed';
  message?: string;
}

let printing = false;
let watching = false;

function watchPrintEnds(): void {
  if (watching) return;
  watching = true;
  listen('pdf://print-ended', (payload) => {
    printing = false;
    const ended = payload as PrintEnded;
    if (ended.outcome === 'failed') void showError(new Error(ended.message ?? 'The printer gave no reason.'), 'Could not print the document');
  });
}

/** Hands the document to the system print dialog (one print at a time). */
export async function printDocument(view: DocView): Promise<void> {
  if (printing) return;
  watchPrintEnds();
  printing = true;
  try {
    await api.print(view.id);
  } catch (err) {
    printing = false;
    await showError(err, 'Could not print the document');
  }
}
