// Work that waits for the page view being shown: the first image of a view
// shown (a tab chosen, a document opened) is what the reader waits for, and
// what a view left behind still has to do (encoding its pictures, the engine
// letting go of its rendered pages) would come before that image on the
// page's thread or on the engine's.

/** Runs `fn` when the page's thread has nothing else to do (soon, where that cannot be told). */
function whenIdle(fn: () => void): void {
  const w = window as Window & { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number };
  if (w.requestIdleCallback) w.requestIdleCallback(fn, { timeout: 1000 });
  else setTimeout(fn, 50);
}

/**
 * Work held until a page view shown has its first image (pageImageArrived),
 * or a while has passed without one (the start screen shown instead).
 */
const heldForNextPage = new Set<() => void>();
const NEXT_PAGE_AT_MOST_MS = 2000;

export function afterNextPage(fn: () => void): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    heldForNextPage.delete(run);
    whenIdle(fn);
  };
  heldForNextPage.add(run);
  setTimeout(run, NEXT_PAGE_AT_MOST_MS);
}

/** A page view has drawn its first image since it was shown: work held for it may go. */
export function pageImageArrived(): void {
  for (const run of [...heldForNextPage]) run();
}
