import { describe, expect, it } from 'vitest';
import { collectItems, features, registerFeature } from './features';

describe('the tools registry', () => {
  it('orders tools by their place, then by registration, and replaces a tool registered twice', () => {
    registerFeature({ id: 'b', order: 20 });
    registerFeature({ id: 'c' });
    registerFeature({ id: 'a', order: 10 });
    registerFeature({ id: 'b', order: 5, title: 'again' });
    expect(features().map((f) => [f.id, f.title])).toEqual([
      ['b', 'again'],
      ['a', undefined],
      ['c', undefined],
    ]);
  });

  it('puts each group under its heading, or after a separator, and leaves out empty groups', () => {
    const item = (label: string) => ({ label });
    const items = collectItems([
      { title: 'Comment', items: [item('Comments…')] },
      { title: 'Empty', items: [] },
      { items: [item('Print…')] },
      { title: 'Forms', items: [item('Fill in form…'), item('Reset form')] },
    ]);
    expect(items.map((i) => (i.heading ? `# ${i.label}` : 'separator' in i ? '---' : i.label))).toEqual([
      '# Comment',
      'Comments…',
      '---',
      'Print…',
      '# Forms',
      'Fill in form…',
      'Reset form',
    ]);
  });
});
