import { describe, expect, it } from 'vitest';
import { countToHide } from './overflow';

describe('countToHide', () => {
  it.each([
    { excess: 0, widths: [30, 30, 30], button: 30, hidden: 0 },
    { excess: -40, widths: [30, 30], button: 30, hidden: 0 },
    // The overflow button needs room too: 10 px over takes two 30 px items.
    { excess: 10, widths: [30, 30, 30], button: 30, hidden: 2 },
    { excess: 30, widths: [60, 30], button: 30, hidden: 1 },
    { excess: 500, widths: [30, 30], button: 30, hidden: 2 },
  ])('gives up $hidden item(s) for $excess px', ({ excess, widths, button, hidden }) => {
    expect(countToHide(excess, widths, button)).toBe(hidden);
  });
});
