import { describe, expect, it } from 'vitest';
import type { DocView } from '../../ui/docview';
import { initialRevised } from './choose';

const view = (path: string) => ({ id: path.length, state: { path } }) as unknown as DocView;

describe('the revised version offered first', () => {
  const a = view('/docs/a.pdf');
  const b = view('/docs/b-long.pdf');
  it('is nothing the first time, whatever other tab is open', () => {
    expect(initialRevised(null, a, [a, b])).toBe(null);
  });
  it('is the file compared last, as the open document when it is open', () => {
    expect(initialRevised('/docs/b-long.pdf', a, [a, b])).toEqual({ kind: 'doc', view: b });
    expect(initialRevised('/old/c.pdf', a, [a, b])).toEqual({ kind: 'file', path: '/old/c.pdf' });
  });
  it('is nothing when the file compared last is the original now', () => {
    expect(initialRevised('/docs/a.pdf', a, [a, b])).toBe(null);
  });
});
