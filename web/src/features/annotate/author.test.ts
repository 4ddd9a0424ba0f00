import { afterEach, describe, expect, it } from 'vitest';
import { createMockBridge, setBridge } from '../../bridge';
import { annotations } from './commands';
import { chosenAuthor, setAuthor, withAuthor } from './author';

afterEach(() => {
  setAuthor('');
  setBridge(null);
});

describe('the name on new comments', () => {
  it('goes with every add once chosen, and is left to the default while none is', async () => {
    const m = createMockBridge();
    const specs: unknown[] = [];
    m.handle('pdf_annotate_add', (args) => {
      specs.push((args as { spec: unknown }).spec);
      return { state: null, id: '1 0' };
    });
    setBridge(m);
    await annotations.add(1, 0, { kind: 'note', contents: 'a' });
    setAuthor('  Ada Lovelace ');
    expect(chosenAuthor()).toBe('Ada Lovelace');
    await annotations.add(1, 0, { kind: 'note', contents: 'b' });
    setAuthor(' ');
    await annotations.add(1, 0, { kind: 'note', contents: 'c' });
    expect(specs).toEqual([
      { kind: 'note', contents: 'a' },
      { kind: 'note', contents: 'b', author: 'Ada Lovelace' },
      { kind: 'note', contents: 'c' },
    ]);
  });

  it('leaves a name the request already carries', () => {
    setAuthor('Ada');
    expect(withAuthor({ kind: 'note', author: 'Grace' }).author).toBe('Grace');
  });
});
