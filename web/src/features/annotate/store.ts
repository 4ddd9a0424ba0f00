// The annotations of each open document as last listed, for what the page
// does with them (presses on notes and marks, the chosen annotation, its
// outline). One listing per revision: an edit moves the revision on and the
// next look asks again, and the page is drawn again once the answer is in,
// so that a press right after an edit finds what the edit made.

import type { DocView } from '../../ui/docview';
import { annotations } from './commands';
import type { AnnotationInfo } from './logic';

interface Listing {
  revision: number;
  list: AnnotationInfo[] | null;
  pending: Promise<AnnotationInfo[]> | null;
}

const listings = new WeakMap<DocView, Listing>();
// The last list read, whatever the revision it was read at.
const lastLists = new WeakMap<DocView, AnnotationInfo[]>();

function listingOf(view: DocView): Listing {
  let l = listings.get(view);
  if (!l || l.revision !== view.state.revision) {
    l = { revision: view.state.revision, list: null, pending: null };
    listings.set(view, l);
  }
  return l;
}

/** The annotations of the document's current revision, reading them when they are not known yet. */
export function loadAnnotations(view: DocView): Promise<AnnotationInfo[]> {
  const l = listingOf(view);
  if (l.list) return Promise.resolve(l.list);
  if (!l.pending) {
    l.pending = annotations.list(view.id).then(
      (list) => {
        l.list = list;
        l.pending = null;
        lastLists.set(view, list);
        // What the page draws from the list (the chosen annotation) is drawn again.
        if (listings.get(view) === l && view.el.isConnected) view.viewer.drawMarks();
        return list;
      },
      () => {
        // A listing that fails counts as empty until the next edit, rather
        // than being asked for again at every move of the mouse.
        l.list = [];
        l.pending = null;
        return [];
      },
    );
  }
  return l.pending;
}

/** The annotations if they are known for the current revision; otherwise null, and they are asked for. */
export function knownAnnotations(view: DocView): AnnotationInfo[] | null {
  const l = listingOf(view);
  if (!l.list) void loadAnnotations(view);
  return l.list;
}

/**
 * Lists the annotations again when the document changed since they were
 * last listed (an edit, an undo). Nothing happens before the first listing,
 * which waits until the document has been shown.
 */
export function relistIfChanged(view: DocView): void {
  const l = listings.get(view);
  if (l && l.revision !== view.state.revision) void loadAnnotations(view);
}

/** The annotations as last read, possibly of an earlier revision; null before the first listing. */
export function lastAnnotations(view: DocView): AnnotationInfo[] | null {
  return lastLists.get(view) ?? null;
}
