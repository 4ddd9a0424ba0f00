import { describe, expect, it } from 'vitest';
import {
  ALL_HANDLES,
  boxBetween,
  clampToPage,
  distanceToSegment,
  handleAt,
  handleBoxes,
  handlePoint,
  movedBox,
  nudgeFor,
  resizedBox,
  thinStroke,
} from './boxes';

const box = { x: 100, y: 200, w: 50, h: 20 };

describe('handles', () => {
  it.each([
    ['nw', 100, 200],
    ['n', 125, 200],
    ['ne', 150, 200],
    ['e', 150, 210],
    ['se', 150, 220],
    ['s', 125, 220],
    ['sw', 100, 220],
    ['w', 100, 210],
  ] as const)('%s sits at (%d, %d)', (handle, x, y) => {
    expect(handlePoint(box, handle)).toEqual({ x, y });
  });
  it('are squares centred on their points; corners unless asked for all', () => {
    expect(handleBoxes(box, 4).map((b) => b.handle)).toEqual(['nw', 'ne', 'sw', 'se']);
    expect(handleBoxes(box, 4, ALL_HANDLES)[1]).toEqual({ handle: 'n', rect: { x: 123, y: 198, w: 4, h: 4 } });
  });
  it('are found under a point, and only the ones offered', () => {
    expect(handleAt(box, { x: 151, y: 221 }, 6)).toBe('se');
    expect(handleAt(box, { x: 125, y: 201 }, 6)).toBe(null);
    expect(handleAt(box, { x: 125, y: 201 }, 6, ALL_HANDLES)).toBe('n');
    expect(handleAt(box, { x: 125, y: 210 }, 6, ALL_HANDLES)).toBe(null);
  });
});

describe('boxes dragged', () => {
  it('between two corners whichever way the mouse went', () => {
    expect(boxBetween({ x: 50, y: 80 }, { x: 10, y: 100 })).toEqual({ x: 10, y: 80, w: 40, h: 20 });
  });
  it('moved as a whole', () => {
    expect(movedBox(box, -10, 5)).toEqual({ x: 90, y: 205, w: 50, h: 20 });
  });
  it.each([
    ['se', 10, 5, { x: 100, y: 200, w: 60, h: 25 }],
    ['nw', 10, 5, { x: 110, y: 205, w: 40, h: 15 }],
    ['e', 10, 99, { x: 100, y: 200, w: 60, h: 20 }],
    ['n', 99, -10, { x: 100, y: 190, w: 50, h: 30 }],
    // Pulled past the opposite side: stops short of it instead of turning over.
    ['w', 80, 0, { x: 146, y: 200, w: 4, h: 20 }],
    ['s', 0, -50, { x: 100, y: 200, w: 50, h: 4 }],
  ] as const)('by the %s handle (%d, %d)', (handle, dx, dy, expected) => {
    expect(resizedBox(box, handle, dx, dy)).toEqual(expected);
  });
  it('keeps a point on the page', () => {
    expect(clampToPage({ x: -5, y: 900 }, [612, 792])).toEqual({ x: 0, y: 792 });
    expect(clampToPage({ x: 30, y: 40 }, [612, 792])).toEqual({ x: 30, y: 40 });
  });
});

describe('the arrow keys', () => {
  it.each([
    ['ArrowLeft', false, { dx: -1, dy: 0 }],
    ['ArrowRight', true, { dx: 10, dy: 0 }],
    ['ArrowUp', false, { dx: 0, dy: -1 }],
    ['ArrowDown', true, { dx: 0, dy: 10 }],
    ['a', false, null],
  ])('%s (Shift %s)', (key, shift, step) => {
    expect(nudgeFor(key, shift)).toEqual(step);
  });
});

describe('lines and strokes', () => {
  it('measures the distance to a segment, its ends included', () => {
    expect(distanceToSegment({ x: 5, y: 3 }, { x: 0, y: 0 }, { x: 10, y: 0 })).toBe(3);
    expect(distanceToSegment({ x: 13, y: 4 }, { x: 0, y: 0 }, { x: 10, y: 0 })).toBe(5);
    expect(distanceToSegment({ x: 3, y: 4 }, { x: 0, y: 0 }, { x: 0, y: 0 })).toBe(5);
  });
  it('thins a hand-drawn stroke and ends it where the mouse let go', () => {
    const pts = [0, 0.3, 0.6, 1.2, 1.5, 2.4, 2.5].map((x) => ({ x, y: 0 }));
    expect(thinStroke(pts, 1)).toEqual([{ x: 0, y: 0 }, { x: 1.2, y: 0 }, { x: 2.5, y: 0 }]);
    expect(thinStroke([{ x: 0, y: 0 }, { x: 0.2, y: 0 }], 1)).toEqual([{ x: 0, y: 0 }, { x: 0.2, y: 0 }]);
    expect(thinStroke([], 1)).toEqual([]);
  });
});
