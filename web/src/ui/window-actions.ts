// What the window's keys, menus and toolbar ask of it: the document shown and
// the file, edit and window commands. The window (app.ts) is the one
// implementation; the modules that map input to commands see only this.

import type { DocView } from './docview';
import type { Editor } from './editor';
import type { ToolContext } from './features';

export interface WindowActions extends Editor {
  /** The document shown; null on the start screen. */
  readonly active: DocView | null;
  toolContext(): ToolContext;
  openDialog(): Promise<void>;
  save(v: DocView): Promise<boolean>;
  saveAs(v: DocView): Promise<boolean>;
  closeView(v: DocView): Promise<boolean>;
  /** Closing the window: every changed document is asked about first. */
  requestClose(): Promise<void>;
  undo(v: DocView): Promise<void>;
  redo(v: DocView): Promise<void>;
  copySelection(v: DocView): Promise<void>;
  toggleFullscreen(): Promise<void>;
  showUpdates(): void;
  /** Shows the next (1) or previous (-1) tab. */
  cycleTab(step: number): void;
  /** Puts the keyboard in the toolbar's page number box. */
  focusPageBox(): void;
  /** Puts the keyboard on the toolbar's first control. */
  focusToolbar(): void;
  refreshToolbar(): void;
  showTools(v: DocView, anchor: HTMLElement): void;
}
