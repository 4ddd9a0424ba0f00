// One comparison of two open documents: which ones, at which revisions, and
// the engine's answer. The results window shows it and the report writes it.

import type { CompareDoc } from './choose';
import type { CompareResult } from './model';

export interface Comparison {
  a: CompareDoc;
  b: CompareDoc;
  /** The documents' revisions when they were compared: an edit makes the result stale. */
  revisionA: number;
  revisionB: number;
  visual: boolean;
  result: CompareResult;
}

/** Whether a comparison still describes its two open documents as they are. */
export function current(cmp: Comparison | null): cmp is Comparison {
  return (
    !!cmp &&
    cmp.a.el.isConnected &&
    cmp.b.el.isConnected &&
    cmp.a.state.revision === cmp.revisionA &&
    cmp.b.state.revision === cmp.revisionB
  );
}
