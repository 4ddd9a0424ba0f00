// The stamp dialogs of the Tools menu: header and footer, page numbers, Bates
// numbering, watermark, background, and removing stamps. Each one checks what
// was typed before anything is sent, shows a small preview of a page, and
// applies through the editor so that the step can be undone.

import { api, type DocState } from '../../api';
import { openDialog } from '../../bridge';
import { baseName, dirName } from '../../logic/format';
import { h } from '../../ui/dom';
import type { DocView } from '../../ui/docview';
import { errorLine, LengthGroup, numberInput, pageScope, select } from '../../ui/forms';
import type { Editor } from '../../ui/editor';
import { busy, cancelOr, messageBox, showError, showModal, toast } from '../../ui/overlay';
import { stamps } from './calls';
import {
  batesOptions,
  batesRange,
  checkColor,
  describeAdded,
  expandPlaceholders,
  FONT_LABELS,
  headerFooterOptions,
  imageBackgroundOptions,
  isError,
  KIND_LABELS,
  LIMITS,
  normalizeColor,
  NUMBER_FORMATS,
  numberOfPage,
  pageNumberOptions,
  pagesArg,
  readNumber,
  SLOT_LABELS,
  SLOTS,
  watermarkOptions,
  type Checked,
  type FontFamily,
  type Slot,
  type StampKind,
  type TextStyle,
  type WatermarkOptions,
} from './logic';
import { paintBackground, paintSlotTexts, paintWatermark, StampPreview, type Painter } from './preview';

const IMAGE_FILTERS = [{ name: 'Images', extensions: ['png', 'PNG', 'jpg', 'JPG', 'jpeg', 'JPEG'] }];

let nameCounter = 0;

// ---- Building blocks of the forms ---------------------------------------------

/** A colour typed as #RRGGBB with a swatch that opens the system's colour chooser. */
function colorField(initial: string): { el: HTMLElement; read(): Checked<string>; peek(): string } {
  const text = h('input', { type: 'text', class: 'stamp-color-text', 'data-testid': 'stamp-color-text', value: initial, spellcheck: false, maxlength: 9 });
  const swatch = h('input', { type: 'color', class: 'stamp-color-swatch', 'data-testid': 'stamp-color-swatch', value: initial, title: 'Choose a colour' });
  text.addEventListener('input', () => {
    const c = normalizeColor(text.value);
    if (c) swatch.value = c;
  });
  swatch.addEventListener('input', () => {
    text.value = swatch.value;
    text.dispatchEvent(new Event('input', { bubbles: true }));
  });
  return {
    el: h('div', { class: 'stamp-color' }, text, swatch),
    read: () => checkColor(text.value),
    peek: () => normalizeColor(text.value) ?? '#000000',
  };
}

function fontSelect(value: FontFamily = 'sans'): HTMLSelectElement {
  return select<FontFamily>(
    (Object.keys(FONT_LABELS) as FontFamily[]).map((f) => ({ value: f, label: FONT_LABELS[f] })),
    value,
  );
}

function slotSelect(value: Slot): HTMLSelectElement {
  return select<Slot>(
    SLOTS.map((s) => ({ value: s, label: SLOT_LABELS[s] })),
    value,
  );
}

function row(label: string, ...controls: (HTMLElement | string)[]): HTMLElement {
  return h('div', { class: 'field inline', 'data-testid': 'field' }, h('label', null, label), ...controls);
}

/** Font, size, colour and margin of the text stamps. */
function textStyleFields(): { el: HTMLElement[]; read(): Checked<TextStyle>; peek(): TextStyle } {
  const font = fontSelect();
  const size = numberInput(10, { min: LIMITS.textSize.min, step: 1, width: '5em' });
  size.classList.add('stamp-size');
  size.dataset.testid = 'stamp-size';
  const color = colorField('#000000');
  const units = new LengthGroup('mm');
  const margin = units.input(28);
  margin.classList.add('stamp-margin');
  const readMargin = (): Checked<number> => {
    const pts = units.readPoints(margin);
    if (pts === null || pts < LIMITS.margin.min || pts > LIMITS.margin.max + 1e-6) {
      return { error: 'The margin must be from 0 to 50.8 mm (2 inches, 144 points).' };
    }
    return { value: pts };
  };
  return {
    el: [row('Font', font, h('span', null, 'Size'), size, h('span', null, 'pt')), row('Colour', color.el), row('Margin', margin, units.unitSelect)],
    read() {
      const s = readNumber(size.value, LIMITS.textSize, 'The font size');
      if (isError(s)) return s;
      const c = color.read();
      if (isError(c)) return c;
      const m = readMargin();
      if (isError(m)) return m;
      return { value: { font: font.value as FontFamily, size: s.value, color: c.value, margin: m.value } };
    },
    peek() {
      const s = readNumber(size.value, LIMITS.textSize, '');
      const m = readMargin();
      return {
        font: font.value as FontFamily,
        size: isError(s) ? 10 : s.value,
        color: color.peek(),
        margin: isError(m) ? 28 : m.value,
      };
    },
  };
}

/** An image file chosen with the system's dialog. */
function imagePicker(view: DocView): { el: HTMLElement; path(): string } {
  let path = '';
  const name = h('span', { class: 'stamp-file-name', 'data-testid': 'stamp-file-name' }, 'No image chosen');
  const choose = h('button', { type: 'button', class: 'btn stamp-choose-image', 'data-testid': 'stamp-choose-image' }, 'Choose image…');
  choose.addEventListener('click', async () => {
    const [file] = await openDialog({ title: 'Choose an image', filters: IMAGE_FILTERS, defaultPath: dirName(view.state.path) || undefined });
    if (!file) return;
    path = file;
    name.textContent = baseName(file);
    name.title = file;
    choose.dispatchEvent(new Event('change', { bubbles: true }));
  });
  return { el: h('div', { class: 'stamp-file' }, choose, name), path: () => path };
}

function radios<T extends string>(options: { value: T; label: string }[], value: T): { el: HTMLElement; value(): T } {
  const name = `stampmode${++nameCounter}`;
  const el = h(
    'div',
    { class: 'stamp-mode', 'data-testid': 'stamp-mode' },
    options.map((o) =>
      h('label', { class: 'radio' }, h('input', { type: 'radio', name, value: o.value, checked: o.value === value }), h('span', null, o.label)),
    ),
  );
  return { el, value: () => (el.querySelector<HTMLInputElement>('input:checked')?.value ?? value) as T };
}

interface StampDialog<T> {
  title: string;
  action: string;
  intro: string;
  form: (HTMLElement | null)[];
  view: DocView;
  /** The pages chosen now, or an error text. */
  pages(): number[] | string;
  /** What the preview draws for the page shown. */
  painter(page: number, pages: number[]): Painter | null;
  /** Reads the form into what the dialog adds; an error keeps the dialog open. */
  accept(pages: number[]): Checked<T>;
}

/** Shows a stamp dialog with its preview; what it adds when the person applied it, else null. */
async function showStampDialog<T>(d: StampDialog<T>): Promise<T | null> {
  const err = errorLine();
  const preview = new StampPreview(d.view);
  const form = h('div', { class: 'stamp-form' }, h('p', { class: 'hint' }, d.intro), d.form, err);
  const refresh = () => {
    const pages = d.pages();
    const list = typeof pages === 'string' || !pages.length ? [d.view.viewer.current] : pages;
    const current = d.view.viewer.current;
    const page = list.includes(current) ? current : list[0];
    preview.show(page);
    preview.paint(d.painter(page, list));
  };
  // A message about an earlier attempt goes as soon as the form changes.
  form.addEventListener('input', () => (err.show(null), refresh()));
  form.addEventListener('change', refresh);
  refresh();
  let accepted = null as { value: T } | null;
  const ok = await showModal({
    title: d.title,
    body: h('div', { class: 'stamp-layout' }, form, preview.el),
    className: 'stamp-dialog',
    buttons: cancelOr(d.action),
    validate: () => {
      const pages = d.pages();
      if (typeof pages === 'string') return err.show(pages), false;
      const read = d.accept(pages);
      if (isError(read)) return err.show(read.error), false;
      err.show(null);
      accepted = read;
      return true;
    },
  });
  return ok === 'ok' && accepted ? accepted.value : null;
}

/** Adds stamps to the pages the options name, then says what was added (`what`) with a way back. */
async function addStamps(
  ed: Editor,
  view: DocView,
  failure: string,
  what: string,
  o: { pages: number[] | null },
  run: () => Promise<DocState>,
): Promise<void> {
  await apply(ed, view, failure, describeAdded(what, o.pages, view.state.pageCount), run);
}

/** Applies an edit, then says what changed with a way back. */
async function apply(ed: Editor, view: DocView, failure: string, done: string, run: () => Promise<DocState>): Promise<DocState | null> {
  const state = await ed.edit(view, failure, run, 'tasks');
  if (state) toast(done, { action: 'Undo', onAction: () => void ed.edit(view, 'Could not undo', () => api.undo(view.id)) });
  return state;
}

function scopeOf(view: DocView) {
  return pageScope(view.viewer.current, view.selectedPages(), view.state.pageCount, 'all');
}

// ---- Header and footer ---------------------------------------------------------

export async function headerFooterDialog(ed: Editor, view: DocView): Promise<void> {
  const inputs = Object.fromEntries(
    SLOTS.map((s) => [
      s,
      h('input', {
        type: 'text',
        class: 'stamp-slot',
        placeholder: SLOT_LABELS[s].replace(/^(Top|Bottom) /, '').replace(/^./, (c) => c.toUpperCase()),
        'aria-label': SLOT_LABELS[s],
        spellcheck: false,
        dataset: { slot: s },
      }),
    ]),
  ) as Record<Slot, HTMLInputElement>;
  const texts = () => Object.fromEntries(SLOTS.map((s) => [s, inputs[s].value])) as Record<Slot, string>;
  const style = textStyleFields();
  const scope = scopeOf(view);
  const grid = h(
    'div',
    { class: 'stamp-slots' },
    h('span', { class: 'stamp-slots-label' }, 'Header'),
    inputs.topLeft,
    inputs.topCenter,
    inputs.topRight,
    h('span', { class: 'stamp-slots-label' }, 'Footer'),
    inputs.bottomLeft,
    inputs.bottomCenter,
    inputs.bottomRight,
  );
  const o = await showStampDialog({
    title: 'Header and footer',
    action: 'Add',
    intro: 'Texts at the top and bottom of the pages. {n} stands for the page number and {total} for the last one.',
    form: [grid, ...style.el, scope.el],
    view,
    pages: () => scope.read(),
    painter: (page, pages) => {
      const num = numberOfPage(page, pages, 1);
      const items = SLOTS.map((slot) => ({ slot, text: num ? expandPlaceholders(texts()[slot], num.n, num.total) : '' }));
      return paintSlotTexts(items, style.peek());
    },
    accept: (pages) => {
      const s = style.read();
      return isError(s) ? s : headerFooterOptions(texts(), s.value, pages, view.state.pageCount);
    },
  });
  if (o) await addStamps(ed, view, 'Could not add the header and footer', 'the header and footer', o, () => stamps.text(view.id, o));
}

// ---- Page numbers -----------------------------------------------------------

export async function pageNumbersDialog(ed: Editor, view: DocView): Promise<void> {
  const preset = select(
    [...NUMBER_FORMATS.map((f) => ({ value: f, label: expandPlaceholders(f, 1, view.state.pageCount) })), { value: '', label: 'Custom' }],
    'Page {n} of {total}',
  );
  const format = h('input', { type: 'text', class: 'stamp-format', 'data-testid': 'stamp-format', value: 'Page {n} of {total}', spellcheck: false });
  preset.addEventListener('change', () => {
    if (preset.value) format.value = preset.value;
  });
  format.addEventListener('input', () => (preset.value = NUMBER_FORMATS.includes(format.value) ? format.value : ''));
  const position = slotSelect('bottomCenter');
  const start = numberInput(1, { min: 0, step: 1, width: '7em' });
  const style = textStyleFields();
  const scope = scopeOf(view);
  const readStart = () => readNumber(start.value, LIMITS.start, 'The first number');
  const o = await showStampDialog({
    title: 'Page numbers',
    action: 'Add',
    intro: 'Numbers the chosen pages in order. In the format, {n} is the page number and {total} the last number.',
    form: [
      row('Format', preset, format),
      row('Position', position),
      row('Start at', start, h('span', { class: 'hint' }, 'on the first chosen page')),
      ...style.el,
      scope.el,
    ],
    view,
    pages: () => scope.read(),
    painter: (page, pages) => {
      const s = readStart();
      const num = numberOfPage(page, pages, isError(s) ? 1 : s.value);
      if (!num) return null;
      return paintSlotTexts([{ slot: position.value as Slot, text: expandPlaceholders(format.value, num.n, num.total) }], style.peek());
    },
    accept: (pages) => {
      const s = readStart();
      if (isError(s)) return s;
      const st = style.read();
      return isError(st) ? st : pageNumberOptions(format.value, position.value as Slot, s.value, st.value, pages, view.state.pageCount);
    },
  });
  if (o) await addStamps(ed, view, 'Could not add the page numbers', 'page numbers', o, () => stamps.text(view.id, o));
}

// ---- Bates numbering -----------------------------------------------------------

export async function batesDialog(ed: Editor, view: DocView): Promise<void> {
  const prefix = h('input', { type: 'text', class: 'stamp-prefix', 'data-testid': 'stamp-prefix', value: '', placeholder: 'e.g. ABC', spellcheck: false });
  const suffix = h('input', { type: 'text', class: 'stamp-suffix', value: '', spellcheck: false });
  const start = numberInput(1, { min: 0, step: 1, width: '8em' });
  const digits = numberInput(6, { min: 0, step: 1, width: '4em' });
  const position = slotSelect('bottomRight');
  const style = textStyleFields();
  const scope = scopeOf(view);
  const sample = h('div', { class: 'stamp-sample', 'data-testid': 'stamp-sample' });
  const readStart = () => readNumber(start.value, LIMITS.start, 'The first number');
  const readDigits = () => readNumber(digits.value, LIMITS.digits, 'The number of digits');
  const o = await showStampDialog({
    title: 'Bates numbering',
    action: 'Add',
    intro: 'Gives each chosen page a unique number with a prefix and a fixed number of digits.',
    form: [
      row('Prefix', prefix, h('span', null, 'Suffix'), suffix),
      row('Start at', start, h('span', null, 'Digits'), digits),
      sample,
      row('Position', position),
      ...style.el,
      scope.el,
    ],
    view,
    pages: () => scope.read(),
    painter: (page, pages) => {
      const s = readStart();
      const d = readDigits();
      const first = isError(s) ? 1 : s.value;
      const dg = isError(d) ? 6 : d.value;
      sample.textContent = `Numbers: ${batesRange(prefix.value, suffix.value, first, dg, pages.length)}`;
      const num = numberOfPage(page, pages, first);
      if (!num) return null;
      return paintSlotTexts([{ slot: position.value as Slot, text: `${prefix.value}${expandPlaceholders('{n}', num.n, num.total, dg)}${suffix.value}` }], style.peek());
    },
    accept: (pages) => {
      const s = readStart();
      if (isError(s)) return s;
      const d = readDigits();
      if (isError(d)) return d;
      const st = style.read();
      return isError(st) ? st : batesOptions(prefix.value, suffix.value, position.value as Slot, s.value, d.value, st.value, pages, view.state.pageCount);
    },
  });
  if (o) await addStamps(ed, view, 'Could not add the Bates numbers', 'Bates numbers', o, () => stamps.text(view.id, o));
}

// ---- Watermark ----------------------------------------------------------------

export async function watermarkDialog(ed: Editor, view: DocView): Promise<void> {
  const mode = radios<'text' | 'image'>(
    [
      { value: 'text', label: 'Text' },
      { value: 'image', label: 'Image' },
    ],
    'text',
  );
  const text = h('input', { type: 'text', class: 'stamp-watermark-text', 'data-testid': 'stamp-watermark-text', value: 'DRAFT', spellcheck: false });
  const font = fontSelect('sans');
  const size = numberInput(72, { min: LIMITS.watermarkSize.min, step: 1, width: '5em' });
  size.classList.add('stamp-size');
  size.dataset.testid = 'stamp-size';
  const color = colorField('#c00000');
  const image = imagePicker(view);
  const scale = numberInput(50, { min: LIMITS.imageScale.min, step: 1, width: '5em' });
  const opacity = numberInput(30, { min: 0, step: 5, width: '5em' });
  opacity.classList.add('stamp-opacity');
  opacity.dataset.testid = 'stamp-opacity';
  const rotation = numberInput(45, { step: 15, width: '5em' });
  rotation.classList.add('stamp-rotation');
  rotation.dataset.testid = 'stamp-rotation';
  const layer = select(
    [
      { value: 'front', label: 'In front of the page content' },
      { value: 'behind', label: 'Behind the page content' },
    ],
    'front',
  );
  const textPart = h('div', { class: 'stamp-part' }, row('Text', text), row('Font', font, h('span', null, 'Size'), size, h('span', null, 'pt')), row('Colour', color.el));
  const imagePart = h('div', { class: 'stamp-part', hidden: true }, row('Image', image.el), row('Width', scale, h('span', null, '% of the page width')));
  const scope = scopeOf(view);
  const readAll = (strict: boolean): Checked<WatermarkOptions> => {
    const m = mode.value();
    const num = (input: HTMLInputElement, range: { min: number; max: number }, what: string, fallback: number): Checked<number> => {
      const r = readNumber(input.value, range, what);
      return isError(r) && !strict ? { value: fallback } : r;
    };
    const sz = m === 'text' ? num(size, LIMITS.watermarkSize, 'The font size', 72) : { value: 72 };
    if (isError(sz)) return sz;
    const c = m === 'text' ? (strict ? color.read() : { value: color.peek() }) : { value: '#000000' };
    if (isError(c)) return c;
    const sc = m === 'image' ? num(scale, LIMITS.imageScale, 'The width', 50) : { value: 50 };
    if (isError(sc)) return sc;
    const op = num(opacity, LIMITS.opacity, 'The opacity', 30);
    if (isError(op)) return op;
    const rot = num(rotation, LIMITS.rotation, 'The rotation', 0);
    if (isError(rot)) return rot;
    const pages = scope.read();
    return watermarkOptions(
      {
        mode: m,
        text: text.value,
        image: strict ? image.path() : image.path() || 'preview.png',
        font: font.value as FontFamily,
        size: sz.value,
        color: c.value,
        opacity: op.value,
        rotation: rot.value,
        scale: sc.value,
        behind: layer.value === 'behind',
      },
      typeof pages === 'string' ? [] : pages,
      view.state.pageCount,
    );
  };
  const o = await showStampDialog({
    title: 'Watermark',
    action: 'Add',
    intro: 'A text or an image across the middle of each chosen page.',
    form: [
      mode.el,
      textPart,
      imagePart,
      row('Opacity', opacity, h('span', null, '%'), h('span', null, 'Rotation'), rotation, h('span', null, '°')),
      row('Layer', layer),
      scope.el,
    ],
    view,
    pages: () => scope.read(),
    painter: () => {
      textPart.hidden = mode.value() !== 'text';
      imagePart.hidden = mode.value() !== 'image';
      const o = readAll(false);
      if (isError(o)) return null;
      const w = o.value;
      return paintWatermark({
        text: w.text ?? null,
        font: w.font ?? 'sans',
        size: w.size ?? 72,
        color: w.color ?? '#000000',
        opacity: w.opacity,
        rotation: w.rotation,
        imageScale: w.scale ?? null,
        behind: w.behind,
      });
    },
    accept: () => readAll(true),
  });
  if (o) await addStamps(ed, view, 'Could not add the watermark', 'a watermark', o, () => stamps.watermark(view.id, o));
}

// ---- Background -----------------------------------------------------------------

export async function backgroundDialog(ed: Editor, view: DocView): Promise<void> {
  const mode = radios<'color' | 'image'>(
    [
      { value: 'color', label: 'Colour' },
      { value: 'image', label: 'Image' },
    ],
    'color',
  );
  const color = colorField('#fff4d6');
  const image = imagePicker(view);
  const colorPart = h('div', { class: 'stamp-part' }, row('Colour', color.el), h('p', { class: 'hint' }, 'A page keeps one background colour: a new one replaces it.'));
  const imagePart = h(
    'div',
    { class: 'stamp-part', hidden: true },
    row('Image', image.el),
    h('p', { class: 'hint' }, 'The image spans the width of each page behind its content. It is listed with the watermarks.'),
  );
  const scope = scopeOf(view);
  type Choice = { color: string; pages: number[] | null } | { watermark: WatermarkOptions };
  const c = await showStampDialog<Choice>({
    title: 'Background',
    action: 'Add',
    intro: 'Paints the chosen pages beneath their content. Pages that paint their own white background hide it.',
    form: [mode.el, colorPart, imagePart, scope.el],
    view,
    pages: () => scope.read(),
    painter: () => {
      colorPart.hidden = mode.value() !== 'color';
      imagePart.hidden = mode.value() !== 'image';
      if (mode.value() === 'color') return paintBackground(color.peek());
      return paintWatermark({ text: null, font: 'sans', size: 0, color: '#000000', opacity: 1, rotation: 0, imageScale: 1, behind: true });
    },
    accept: (pages) => {
      if (mode.value() === 'color') {
        const c = color.read();
        return isError(c) ? c : { value: { color: c.value, pages: pagesArg(pages, view.state.pageCount) } };
      }
      const o = imageBackgroundOptions(image.path(), pages, view.state.pageCount);
      return isError(o) ? o : { value: { watermark: o.value } };
    },
  });
  if (!c) return;
  const pages = 'watermark' in c ? c.watermark.pages : c.pages;
  await addStamps(ed, view, 'Could not add the background', 'a background', { pages }, () =>
    'watermark' in c ? stamps.watermark(view.id, c.watermark) : stamps.background(view.id, c.color, c.pages),
  );
}

// ---- Removing stamps ---------------------------------------------------------------

export async function removeStampsDialog(ed: Editor, view: DocView): Promise<void> {
  let present: StampKind[];
  try {
    present = await busy('Looking for stamps…', stamps.list(view.id));
  } catch (err) {
    await showError(err, 'Could not list the stamps');
    return;
  }
  if (!present.length) {
    await messageBox(
      'Remove stamps',
      'This document has no headers and footers, page numbers, Bates numbers, watermarks or backgrounds added with Quorvane PDF.',
    );
    return;
  }
  const checks = present.map((kind) => ({ kind, box: h('input', { type: 'checkbox', checked: true, value: kind }) }));
  const err = errorLine();
  let kinds: StampKind[] = [];
  const ok = await showModal({
    title: 'Remove stamps',
    body: [
      h('p', null, 'This document has these stamps. Remove the ones that are ticked from every page:'),
      h(
        'div',
        { class: 'stamp-kinds', 'data-testid': 'stamp-kinds' },
        checks.map((c) => h('label', { class: 'check', 'data-testid': 'check' }, c.box, h('span', null, KIND_LABELS[c.kind]))),
      ),
      err,
    ],
    buttons: cancelOr('Remove', 'danger'),
    validate: () => {
      kinds = checks.filter((c) => c.box.checked).map((c) => c.kind);
      if (!kinds.length) return err.show('Tick at least one kind of stamp.'), false;
      return true;
    },
  });
  if (ok !== 'ok' || !kinds.length) return;
  const chosen = kinds;
  const what = chosen.map((k) => KIND_LABELS[k].toLowerCase()).join(', ');
  await apply(ed, view, 'Could not remove the stamps', `Removed ${what}.`, () => stamps.remove(view.id, chosen));
}
