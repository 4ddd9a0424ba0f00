import { describe, expect, it } from 'vitest';
import { annotationAt, changedShape, changeSpec, drawnSpec, handlesOf, hitsAnnotation, isNoChange } from './geometry';
import type { AnnotationInfo } from './logic';
import { annotationInfo } from './test-annotation';

/** A square on the first page unless the test says otherwise. */
function annot(extra: Partial<AnnotationInfo>): AnnotationInfo {
  return annotationInfo({ id: '7 0', kind: 'square', subtype: 'Square', rect: { x: 100, y: 100, w: 80, h: 40 }, color: '#e11d48', width: 2, ...extra });
}

describe('what a press lands on', () => {
  const square = annot({});
  const filled = annot({ fill: '#ffffff' });
  const circle = annot({ kind: 'circle', subtype: 'Circle' });
  const line = annot({ kind: 'arrow', subtype: 'Line', line: [10, 10, 110, 10], rect: { x: 0, y: 0, w: 120, h: 20 } });
  const ink = annot({ kind: 'ink', subtype: 'Ink', ink: [[[0, 0], [50, 50]], [[200, 0]]], rect: { x: -3, y: -3, w: 206, h: 56 } });
  const mark = annot({ kind: 'highlight', subtype: 'Highlight', quads: [{ x: 10, y: 10, w: 50, h: 12 }, { x: 10, y: 30, w: 20, h: 12 }], rect: { x: 10, y: 10, w: 50, h: 32 } });
  const text = annot({ kind: 'freetext', subtype: 'FreeText' });
  it.each([
    ['the border of an empty rectangle', square, 101, 120, true],
    ['the inside of an empty rectangle, where text can be selected', square, 140, 120, false],
    ['just outside an empty rectangle', square, 96, 120, true],
    ['the inside of a filled rectangle', filled, 140, 120, true],
    ['the outline of an empty ellipse, at its side', circle, 100.5, 120, true],
    ['the outline of an empty ellipse, at its top', circle, 140, 101, true],
    ['the middle of an empty ellipse', circle, 140, 120, false],
    ['the corner of an ellipse’s box, off the ellipse', circle, 102, 102, false],
    ['a line near its middle', line, 60, 13, true],
    ['beside a line', line, 60, 19, false],
    ['past a line’s end', line, 118, 10, false],
    ['a stroke', ink, 26, 24, true],
    ['between the strokes', ink, 120, 10, false],
    ['a stroke of one point', ink, 201, 1, true],
    ['a marked line', mark, 30, 15, true],
    ['beside the shorter marked line', mark, 50, 35, false],
    ['inside a text box', text, 140, 120, true],
  ])('%s', (_what, a, x, y, hit) => {
    expect(hitsAnnotation(a, { x, y }, 3)).toBe(hit);
  });

  it('takes the one drawn last, on the page, that can be changed', () => {
    const under = annot({ id: '1 0', fill: '#00ff00' });
    const over = annot({ id: '2 0', fill: '#0000ff' });
    const hidden = annot({ id: '3 0', fill: '#0000ff', hidden: true });
    const other = annot({ id: '4 0', kind: 'other', subtype: 'Polygon', editable: false });
    const inline = annot({ id: '', fill: '#0000ff', editable: false });
    const p = { x: 140, y: 120 };
    expect(annotationAt([under, over, hidden, other, inline], 0, p, 3)?.id).toBe('2 0');
    expect(annotationAt([under, over], 1, p, 3)).toBe(null);
    expect(annotationAt([under], 0, { x: 300, y: 300 }, 3)).toBe(null);
  });
});

describe('the handles of a chosen annotation', () => {
  it.each([
    ['square', 8],
    ['circle', 8],
    ['freetext', 8],
    ['stamp', 8],
    ['ink', 8],
    ['note', 0],
    ['highlight', 0],
  ] as const)('%s has %d around its box', (kind, n) => {
    expect((handlesOf(annot({ kind })) as readonly string[]).length).toBe(n);
  });
  it('a line has its two ends', () => {
    expect(handlesOf(annot({ kind: 'line', line: [0, 0, 10, 10] }))).toBe('ends');
  });
});

describe('changes made with the mouse and the keys', () => {
  const square = annot({});
  const line = annot({ kind: 'line', subtype: 'Line', line: [10, 20, 110, 70], rect: { x: 7, y: 17, w: 106, h: 56 } });
  it('moves a box, and asks for the moved box', () => {
    const c = { kind: 'move', dx: 12.345, dy: -5 } as const;
    expect(changedShape(square, c).rect).toEqual({ x: 112.345, y: 95, w: 80, h: 40 });
    expect(changeSpec(square, c)).toEqual({ rect: { x: 112.35, y: 95, w: 80, h: 40 } });
  });
  it('resizes a box by a handle', () => {
    expect(changeSpec(square, { kind: 'resize', handle: 'se', dx: 20, dy: 10 })).toEqual({ rect: { x: 100, y: 100, w: 100, h: 50 } });
    expect(changeSpec(square, { kind: 'resize', handle: 'w', dx: 200, dy: 0 })).toEqual({ rect: { x: 176, y: 100, w: 4, h: 40 } });
  });
  it('moves a line, or one of its ends, by its ends', () => {
    expect(changeSpec(line, { kind: 'move', dx: 5, dy: 5 })).toEqual({ line: [15, 25, 115, 75] });
    expect(changeSpec(line, { kind: 'end', end: 1, dx: -100, dy: 0 })).toEqual({ line: [10, 20, 10, 70] });
    expect(changedShape(line, { kind: 'end', end: 0, dx: 200, dy: 0 }).rect).toEqual({ x: 110, y: 20, w: 100, h: 50 });
  });
  it('knows a press let go in place', () => {
    expect(isNoChange({ kind: 'move', dx: 0, dy: 0 })).toBe(true);
    expect(isNoChange({ kind: 'move', dx: 0.5, dy: 0 })).toBe(false);
  });
});

describe('shapes drawn with the mouse', () => {
  const from = { x: 50, y: 60 };
  it.each([
    ['square', [from, { x: 20, y: 100 }], { kind: 'square', rect: { x: 20, y: 60, w: 30, h: 40 }, color: '#e11d48', width: 1.5 }],
    ['circle', [from, { x: 150, y: 61 }], { kind: 'circle', rect: { x: 50, y: 60, w: 100, h: 1 }, color: '#e11d48', width: 1.5 }],
    ['arrow', [from, { x: 80.123, y: 100 }], { kind: 'arrow', line: [50, 60, 80.12, 100], color: '#e11d48', width: 1.5 }],
    [
      'ink',
      [from, { x: 50.5, y: 60 }, { x: 52, y: 61 }, { x: 55, y: 65 }],
      { kind: 'ink', ink: [[[50, 60], [52, 61], [55, 65]]], color: '#e11d48', width: 2 },
    ],
  ] as const)('%s', (tool, points, expected) => {
    expect(drawnSpec(tool, points, '#e11d48')).toEqual(expected);
  });
  it.each([
    ['square', [from, { x: 51, y: 61 }]],
    ['line', [from, { x: 51, y: 61 }]],
    ['ink', [from]],
    ['ink', [from, { x: 50.2, y: 60 }]],
  ] as const)('a click with the %s draws nothing', (tool, points) => {
    expect(drawnSpec(tool, points, '#e11d48')).toBe(null);
  });
});
