import { describe, expect, it } from 'vitest';
import { Jumps } from './jumps';

describe('Jumps', () => {
  it('goes back and forward through the places left, and a new jump forgets the way forward', () => {
    const j = new Jumps<number>();
    expect(j.back(1)).toBeUndefined();
    expect(j.canGoForward).toBe(false);
    j.leave(1); // from 1 to 2
    j.leave(2); // from 2 to 3
    expect(j.back(3)).toBe(2);
    expect(j.back(2)).toBe(1);
    expect(j.canGoBack).toBe(false);
    expect(j.forward(1)).toBe(2);
    expect(j.canGoForward).toBe(true);
    j.leave(2); // from 2 to 4
    expect(j.canGoForward).toBe(false);
    expect(j.forward(4)).toBeUndefined();
    expect(j.back(4)).toBe(2);
  });

  it('keeps only the latest places', () => {
    const j = new Jumps<number>(3);
    for (let i = 0; i < 5; i++) j.leave(i);
    expect([j.back(5), j.back(4), j.back(3), j.back(2)]).toEqual([4, 3, 2, undefined]);
  });
});
