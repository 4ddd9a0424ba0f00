// What the page commands and the editing tools ask of the window: run an edit
// and show its outcome, open a file, take in a document the engine opened.
// The window (app.ts) is the one implementation; tools see only this.

import type { DocState } from '../api';
import type { DocView } from './docview';
import type { Topic } from './theme-icons';

export interface Editor {
  /** Runs a command that answers the new state, shows failures, and applies the answer. */
  edit(view: DocView, what: string, run: () => Promise<DocState>, topic?: Topic): Promise<DocState | null>;
  /** Opens a file in a new tab (or shows the tab that has it). */
  openPath(path: string): Promise<void>;
  /** Adds a document the engine already opened (a merge result) as a tab. */
  adopt(state: DocState): Promise<void>;
}
