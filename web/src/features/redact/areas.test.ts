import { describe, expect, it } from 'vitest';
import { draggedArea } from './areas';

describe('an area dragged out for redaction', () => {
  const page = [612, 792] as const;
  it('is the box between where the mouse was pressed and let go, whichever way it went', () => {
    expect(draggedArea({ x: 300, y: 120 }, { x: 100, y: 100 }, page)).toEqual({ x: 100, y: 100, w: 200, h: 20 });
  });
  it('is cut to the page', () => {
    expect(draggedArea({ x: 600, y: 780 }, { x: 700, y: 900 }, page)).toEqual({ x: 600, y: 780, w: 12, h: 12 });
  });
  it('is nothing for a click', () => {
    expect(draggedArea({ x: 10, y: 10 }, { x: 11, y: 11.5 }, page)).toBe(null);
  });
  it('is a thin band when dragged along a line', () => {
    expect(draggedArea({ x: 10, y: 10 }, { x: 110, y: 11 }, page)).toEqual({ x: 10, y: 10, w: 100, h: 1 });
  });
});
