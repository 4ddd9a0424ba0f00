import { describe, expect, it } from 'vitest';
import {
  changesFrom,
  describeFields,
  fieldLabel,
  fieldMarks,
  flattenedText,
  formErrorText,
  groupByPage,
  initialValue,
  inputFor,
  nextField,
  normaliseText,
  widgetAt,
  radioChoices,
  type FieldValue,
  type FieldWidget,
  type FormField,
} from './model';

let serial = 0;

function widget(page: number, x: number, y: number, more: Partial<FieldWidget> = {}): FieldWidget {
  return { id: `${++serial} 0`, page, rect: { x, y, w: 100, h: 20 }, onState: null, checked: false, fontSize: 0, align: 0, ...more };
}

function field(more: Partial<FormField> & { id: string }): FormField {
  return {
    name: more.id,
    kind: 'text',
    value: '',
    values: [],
    options: [],
    readOnly: false,
    required: false,
    multiline: false,
    password: false,
    multiSelect: false,
    editable: false,
    comb: false,
    maxLen: null,
    tooltip: null,
    widgets: [widget(0, 0, 0)],
    ...more,
  };
}

const opts = (...values: string[]) => values.map((v) => ({ value: v, label: `Label ${v}` }));

describe('groupByPage', () => {
  it('groups by the first widget’s page and orders each page by rows of 4 points, then x', () => {
    const fields = [
      field({ id: 'p1-low', widgets: [widget(1, 50, 300)] }),
      field({ id: 'p0-right', widgets: [widget(0, 300, 11.9)] }),
      field({ id: 'p0-left', widgets: [widget(0, 100, 10)] }), // same row as p0-right (3 and 3)
      field({ id: 'p0-top', widgets: [widget(0, 400, 9.9)] }), // row 2, before row 3
      field({ id: 'p1-high', widgets: [widget(1, 500, 20), widget(0, 0, 0)] }),
      field({ id: 'p0-twin', widgets: [widget(0, 100, 10)] }), // same place: keeps the list's order
    ];
    const groups = groupByPage(fields);
    expect(groups.map((g) => [g.page, g.fields.map((f) => f.id)])).toEqual([
      [0, ['p0-top', 'p0-left', 'p0-twin', 'p0-right']],
      [1, ['p1-high', 'p1-low']],
    ]);
    expect(describeFields(groups)).toBe('6 fields on 2 pages');
    expect(describeFields(groupByPage([fields[1]]))).toBe('one field on page 1');
  });
});

describe('normaliseText', () => {
  it.each([
    ['single line: breaks become spaces', {}, 'a\r\nb\nc\rd', 'a b c d'],
    ['multi-line: breaks kept as line feeds', { multiline: true }, 'a\r\nb\rc', 'a\nb\nc'],
    ['maximum length counts characters', { maxLen: 3 }, 'a😀bcd', 'a😀b'],
    ['maximum length 0 means none', { maxLen: 0 }, 'abcdef', 'abcdef'],
    ['combo boxes have no maximum', { kind: 'combo' as const, maxLen: 2 }, 'abcdef', 'abcdef'],
    ['a comb is not cut: its cells hold clusters', { maxLen: 2, comb: true }, '\u0e01\u0e48\u0e32\u0e19', '\u0e01\u0e48\u0e32\u0e19'],
  ])('%s', (_, more, text, expected) => {
    expect(normaliseText(field({ id: 'f', ...more }), text)).toBe(expected);
  });
});

describe('initialValue and inputFor', () => {
  const box = field({ id: 'box', kind: 'checkbox', value: 'Yes', widgets: [widget(0, 0, 0, { onState: 'Yes', checked: true })] });
  const radio = field({
    id: 'radio',
    kind: 'radio',
    value: 'Off',
    options: opts('s', 'm', 'l'),
    widgets: ['0', '1', '2'].map((on, i) => widget(0, i * 30, 0, { onState: on })),
  });
  const list = field({ id: 'list', kind: 'list', multiSelect: true, options: opts('A', 'B', 'C'), values: ['C', 'X', 'A'] });
  const single = field({ id: 'single', kind: 'list', options: opts('A', 'B'), value: 'B' });
  it.each<[string, FormField, FieldValue, FieldValue, object]>([
    ['a ticked check box', box, true, false, { checked: false }],
    ['a radio group with nothing on', radio, '', '1', { value: '1' }],
    ['a multi-select list, in option order, unknown items dropped', list, ['A', 'C'], ['C', 'B'], { values: ['B', 'C'] }],
    ['a single-select list keeps one item', single, ['B'], ['A', 'B'], { values: ['A'] }],
    ['a text field', field({ id: 't', value: 'x\ry' }), 'x y', 'a\nb', { value: 'a b' }],
  ])('%s', (_, f, start, next, input) => {
    expect(initialValue(f)).toEqual(start);
    expect(inputFor(f, next)).toEqual(input);
  });

  it('labels radio choices by the options when there is one per widget, else by the state', () => {
    expect(radioChoices(radio)).toEqual([
      { value: '0', label: 'Label s' },
      { value: '1', label: 'Label m' },
      { value: '2', label: 'Label l' },
    ]);
    const twins = field({ ...radio, options: [], widgets: [...radio.widgets, widget(1, 0, 0, { onState: '1' })] });
    expect(radioChoices(twins).map((c) => c.label)).toEqual(['0', '1', '2']);
  });
});

describe('changesFrom', () => {
  const fields = [
    field({ id: 'name', value: 'Ada', widgets: [widget(0, 0, 100)] }),
    field({ id: 'notes', multiline: true, value: 'one\rtwo', widgets: [widget(0, 0, 200)] }),
    field({ id: 'agree', kind: 'checkbox', value: 'Off', widgets: [widget(0, 0, 50, { onState: 'On' })] }),
    field({ id: 'size', kind: 'radio', value: 'Off', widgets: [widget(1, 0, 0, { onState: 'S' })] }),
    field({ id: 'fixed', readOnly: true, value: 'R-1', widgets: [widget(0, 0, 300)] }),
    field({ id: 'sig', kind: 'signature', widgets: [widget(0, 0, 400)] }),
    field({ id: 'colours', kind: 'list', multiSelect: true, options: opts('r', 'g'), values: ['g', 'r'], widgets: [widget(1, 0, 50)] }),
  ];

  it('sends only what changed, in the order shown, as the engine takes it', () => {
    const values = new Map<string, FieldValue>([
      ['name', 'Grace'],
      ['notes', 'one\ntwo'], // the same text with the text box's line feeds
      ['agree', true],
      ['size', ''], // no choice: a group cannot be set to none
      ['fixed', 'R-2'], // read-only
      ['sig', 'x'],
      ['colours', ['r', 'g']], // the same selection in another order
    ]);
    expect(changesFrom(fields, values).map((c) => [c.field.id, c.input])).toEqual([
      ['agree', { checked: true }],
      ['name', { value: 'Grace' }],
    ]);
  });

  it('finds nothing when the controls still show the values', () => {
    const values = new Map(fields.map((f) => [f.id, initialValue(f)]));
    expect(changesFrom(fields, values)).toEqual([]);
    values.set('size', 'S');
    values.set('colours', ['g']);
    expect(changesFrom(fields, values).map((c) => c.input)).toEqual([{ value: 'S' }, { values: ['g'] }]);
  });
});

describe('labels, marks and refusals', () => {
  it('names a field by its tooltip, else its full name', () => {
    expect(fieldLabel(field({ id: '1 0', name: 'form.name', tooltip: ' Your name ' }))).toBe('Your name');
    expect(fieldLabel(field({ id: '1 0', name: 'form.name', tooltip: '' }))).toBe('form.name');
    expect(fieldLabel(field({ id: '1 0', name: '' }))).toBe('Unnamed field');
  });

  it('outlines the widgets of a page, the focused field and locked fields apart', () => {
    const fields = [
      field({ id: 'a', widgets: [widget(0, 1, 2), widget(1, 3, 4)] }),
      field({ id: 'b', readOnly: true, widgets: [widget(1, 5, 6)] }),
    ];
    expect(fieldMarks(fields, 1, 'a').map((m) => [m.rect.x, m.className, m.title])).toEqual([
      [3, 'ff-mark focused', 'a'],
      [5, 'ff-mark locked', 'b'],
    ]);
    expect(fieldMarks(fields, 2, null)).toEqual([]);
  });

  it.each([
    ['FIELD_READ_ONLY', /read-only/],
    ['INVALID_FIELD_VALUE', /choices/],
    ['NOTHING_TO_FLATTEN', /nothing to flatten/],
    ['PDFIUM_ERROR', null],
    [null, null],
  ])('words the refusal %s', (code, text) => {
    const got = formErrorText(code);
    if (text) expect(got).toMatch(text);
    else expect(got).toBeNull();
  });
});

describe('after Flatten', () => {
  const name = field({ id: 'name', widgets: [widget(0, 10, 10, { id: '4 0' })] });
  const choice = field({ id: 'choice', kind: 'radio', widgets: [widget(0, 10, 40, { id: '5 0' }), widget(0, 40, 40, { id: '6 0' })] });
  const fields = [name, choice];
  it.each([
    { annotations: false, left: [], text: 'The form was flattened.' },
    { annotations: true, left: [], text: 'The form and annotations were flattened.' },
    {
      annotations: false,
      left: ['4 0'],
      text: 'The form was flattened. 1 field stays as it was: it has no appearance that could be drawn into the page.',
    },
    {
      annotations: true,
      left: ['5 0', '6 0', '9 0', ''],
      text: 'The form and annotations were flattened. 1 field and 2 annotations stay as they were: they have no appearance that could be drawn into the page.',
    },
    {
      annotations: true,
      left: ['9 0'],
      text: 'The form and annotations were flattened. 1 annotation stays as it was: it has no appearance that could be drawn into the page.',
    },
  ])('says what stayed of $left', ({ annotations, left, text }) => {
    expect(flattenedText(annotations, left, fields)).toBe(text);
  });
});

describe('on the page', () => {
  const a = field({ id: 'a', widgets: [widget(0, 50, 100)] });
  const locked = field({ id: 'locked', readOnly: true, widgets: [widget(0, 50, 130)] });
  const b = field({ id: 'b', widgets: [widget(0, 50, 160)] });
  const c = field({ id: 'c', widgets: [widget(1, 50, 40)] });
  const fields = [c, b, locked, a];
  it.each([
    { page: 0, x: 60, y: 110, hit: 'a' },
    { page: 0, x: 60, y: 140, hit: null }, // read-only: left to the page
    { page: 1, x: 149, y: 59, hit: 'c' },
    { page: 1, x: 60, y: 110, hit: null },
  ])('finds the fillable field at page $page ($x, $y)', ({ page, x, y, hit }) => {
    expect(widgetAt(fields, page, x, y)?.field.id ?? null).toBe(hit);
  });
  it.each([
    { from: 'a', step: 1, to: 'b' },
    { from: 'b', step: 1, to: 'c' },
    { from: 'c', step: 1, to: 'a' },
    { from: 'a', step: -1, to: 'c' },
  ] as const)('Tab from $from by $step goes to $to, in reading order past read-only fields', ({ from, step, to }) => {
    expect(nextField(fields, from, step)?.id).toBe(to);
  });
});
