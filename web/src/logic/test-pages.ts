// What the tests of the page view's layout and render plans lay out: a
// window 1000 CSS pixels wide and US Letter pages.

import type { Size } from '../api';

export const opts = { containerWidth: 1000, gap: 10, padding: 20 };
export const letter: Size = [612, 792];
