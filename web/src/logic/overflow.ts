// Which toolbar items move into the overflow menu when the window is too
// narrow for all of them: the fewest, in the order given (least needed first).

/**
 * How many of the items (widths in the order they are given up) must go to
 * win back `excess` pixels, counting the overflow button that then appears.
 * 0 when nothing overflows; all of them when even that is not enough.
 */
export function countToHide(excess: number, widths: readonly number[], buttonWidth: number): number {
  if (excess <= 0.5) return 0;
  let need = excess + buttonWidth;
  for (let i = 0; i < widths.length; i++) {
    need -= widths[i];
    if (need <= 0.5) return i + 1;
  }
  return widths.length;
}
