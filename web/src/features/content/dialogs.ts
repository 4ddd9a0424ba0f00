// The content tools' dialogs: adding text, pictures, links and white-out at
// a point of a page, and editing, moving, replacing or deleting an object.
// Each change is one step of the document's history.

import { api, type Area } from '../../api';
import { openDialog } from '../../bridge';
import { baseName, dirName } from '../../logic/format';
import { h } from '../../ui/dom';
import type { DocView } from '../../ui/docview';
import type { PagePoint } from '../../ui/features';
import { errorLine, field, LengthGroup, numberInput, select } from '../../ui/forms';
import type { Editor } from '../../ui/editor';
import { showModal, toast } from '../../ui/overlay';
import { content, type FontFamily } from './commands';
import {
  areaAt,
  heightForWidth,
  hexColor,
  linkTarget,
  movedRect,
  parseObjects,
  shownSize,
  textChange,
  usableRect,
  type LinkTarget,
  type PageObject,
  type TextChange,
} from './model';
import { contentEdit, setFocus } from './state';

const IMAGE_FILTERS = [
  { name: 'Images (PNG, JPEG)', extensions: ['png', 'PNG', 'jpg', 'JPG', 'jpeg', 'JPEG'] },
  { name: 'PNG', extensions: ['png', 'PNG'] },
  { name: 'JPEG', extensions: ['jpg', 'JPG', 'jpeg', 'JPEG'] },
];

const BUTTONS = (ok: string) => [
  { label: 'Cancel', value: 'cancel' },
  { label: ok, value: 'ok', kind: 'primary' as const },
];

function colorInput(value: string, name: string): HTMLInputElement {
  return h('input', { type: 'color', class: 'content-color', name, value });
}

function pageSize(view: DocView, page: number): [number, number] {
  return view.state.pageSizes[page] ?? [612, 792];
}

/** Width and height inputs in a unit of the person's choice, the area they make shown on the page as they type. */
function sizeFields(view: DocView, at: PagePoint, w: number, h0: number, names = ['width', 'height']) {
  const units = new LengthGroup('mm');
  const width = units.input(w);
  const height = units.input(h0);
  width.name = names[0];
  height.name = names[1];
  const area = (): Area | null => {
    const a = units.readPoints(width);
    const b = units.readPoints(height);
    return a === null || b === null ? null : areaAt(at.x, at.y, a, b, pageSize(view, at.page));
  };
  const show = () => {
    const r = area();
    if (r && r.w > 0 && r.h > 0) setFocus(view, { page: at.page, rect: r, kind: 'area' });
  };
  for (const i of [width, height]) i.addEventListener('input', show);
  units.unitSelect.addEventListener('change', show);
  show();
  const row = h('div', { class: 'field inline', 'data-testid': 'field' }, h('label', null, 'Size'), width, h('span', null, '×'), height, units.unitSelect);
  return { row, width, height, units, area };
}

function areaError(r: Area | null): string | null {
  if (!r) return 'Enter the width and the height.';
  if (!usableRect(r)) return 'The width and the height must each be more than half a point (about 0.2 mm).';
  return null;
}

// ---- Adding at a point -------------------------------------------------------------

export async function addTextAt(ed: Editor, view: DocView, at: PagePoint): Promise<void> {
  const text = h('textarea', { name: 'text', rows: 4, class: 'content-text', placeholder: 'Type the text; Enter starts a new line.' });
  const font = select<FontFamily>(
    [
      { value: 'sans', label: 'Sans serif' },
      { value: 'serif', label: 'Serif' },
      { value: 'mono', label: 'Monospaced' },
    ],
    'sans',
  );
  font.name = 'font';
  const size = numberInput(12, { min: 2, step: 1, width: '6em' });
  size.name = 'size';
  const color = colorInput('#000000', 'color');
  const err = errorLine();
  const caret = () => {
    const s = Number(size.value);
    const hgt = s >= 2 && s <= 400 ? s : 12;
    setFocus(view, { page: at.page, rect: { x: at.x, y: at.y, w: 1.5, h: hgt }, kind: 'area' });
  };
  size.addEventListener('input', caret);
  caret();
  let spec: { text: string; font: FontFamily; size: number; color: string } | null = null;
  try {
    const ok = await showModal({
      title: 'Add text',
      className: 'content-dialog',
      testid: 'content-dialog',
      body: [
        field('Text', text),
        h('div', { class: 'field inline', 'data-testid': 'field' }, h('label', null, 'Font'), font),
        h('div', { class: 'field inline', 'data-testid': 'field' }, h('label', null, 'Size'), size, h('span', null, 'pt'), h('span', { class: 'content-gap' }, 'Colour'), color),
        h('p', { class: 'hint' }, 'The text starts at the point you clicked, in a font installed on this computer.'),
        err,
      ],
      buttons: BUTTONS('Add text'),
      validate: () => {
        const s = Number(size.value);
        if (!text.value.trim()) return err.show('Type the text to add.'), false;
        if (!(s >= 2 && s <= 400)) return err.show('The size must be between 2 and 400 points.'), false;
        spec = { text: text.value, font: font.value as FontFamily, size: s, color: hexColor(color.value) ?? '#000000' };
        return true;
      },
    });
    if (ok !== 'ok' || !spec) return;
    const s: { text: string; font: FontFamily; size: number; color: string } = spec;
    await contentEdit(ed, view, 'Could not add the text', () => content.addText(view.id, at.page, { x: at.x, y: at.y, ...s }));
  } finally {
    setFocus(view, null);
  }
}

/**
 * A picture's width over its height, learnt from the engine: it places a
 * picture it is given no area for in its own proportions, so one is placed,
 * measured and taken away again before the real one goes in.
 */
async function pictureAspect(view: DocView, page: number, path: string): Promise<number | null> {
  await content.addImage(view.id, page, path, null);
  try {
    const objects = parseObjects(await content.objects(view.id, page));
    const added = objects[objects.length - 1];
    return added && added.kind === 'image' && added.rect.h > 0 ? added.rect.w / added.rect.h : null;
  } finally {
    await api.undo(view.id);
  }
}

export async function addImageAt(ed: Editor, view: DocView, at: PagePoint): Promise<void> {
  const [path] = await openDialog({ title: 'Choose an image', filters: IMAGE_FILTERS, defaultPath: dirName(view.state.path) || undefined });
  if (!path) return;
  const size = sizeFields(view, at, 144, 108);
  const keep = h('input', { type: 'checkbox', name: 'keep', checked: true });
  const sync = () => (size.height.disabled = keep.checked);
  keep.addEventListener('change', sync);
  sync();
  const err = errorLine();
  let req: { rect: Area; keep: boolean } | null = null;
  try {
    const ok = await showModal({
      title: 'Add image',
      className: 'content-dialog',
      testid: 'content-dialog',
      body: [
        h('p', null, 'Image: ', h('strong', null, baseName(path))),
        size.row,
        h('label', { class: 'check', 'data-testid': 'check' }, keep, h('span', null, 'Keep the image’s proportions (the height follows the width)')),
        h('p', { class: 'hint' }, 'The image’s top-left corner goes where you clicked.'),
        err,
      ],
      buttons: BUTTONS('Add image'),
      validate: () => {
        const r = size.area();
        const bad = keep.checked ? areaError(r && { ...r, h: 1 }) : areaError(r);
        if (bad) return err.show(bad), false;
        req = { rect: r!, keep: keep.checked };
        return true;
      },
    });
    if (ok !== 'ok' || !req) return;
    const r: { rect: Area; keep: boolean } = req;
    await contentEdit(
      ed,
      view,
      'Could not add the image',
      async () => {
        let rect = r.rect;
        if (r.keep) {
          const aspect = await pictureAspect(view, at.page, path);
          rect = areaAt(at.x, at.y, rect.w, heightForWidth(rect.w, aspect), pageSize(view, at.page));
        }
        return content.addImage(view.id, at.page, path, rect);
      },
      'media',
    );
  } finally {
    setFocus(view, null);
  }
}

export async function addLinkAt(ed: Editor, view: DocView, at: PagePoint): Promise<void> {
  const size = sizeFields(view, at, 144, 18);
  const group = `link${Date.now()}`;
  const radio = (value: 'uri' | 'page', label: string, checked: boolean) =>
    h('label', { class: 'radio' }, h('input', { type: 'radio', name: group, value, checked }), h('span', null, label));
  const address = h('input', { type: 'text', name: 'address', class: 'range-input', 'data-testid': 'range-input', placeholder: 'https://example.com', spellcheck: false });
  const n = view.state.pageCount;
  const target = numberInput(Math.min(n, at.page + 2), { min: 1, step: 1, width: '6em' });
  target.name = 'page';
  const choice = h(
    'fieldset',
    { class: 'scope', 'data-testid': 'scope' },
    h('legend', null, 'Link to'),
    h('div', { class: 'radio-row' }, radio('uri', 'Web address:', true), address),
    h('div', { class: 'radio-row' }, radio('page', 'Page', false), target, h('span', { class: 'hint' }, `of ${n}`)),
  );
  const pick = (v: string) => ((choice.querySelector(`input[value=${v}]`) as HTMLInputElement).checked = true);
  address.addEventListener('focus', () => pick('uri'));
  target.addEventListener('focus', () => pick('page'));
  const err = errorLine();
  let req: { rect: Area; target: LinkTarget } | null = null;
  try {
    const ok = await showModal({
      title: 'Add link',
      className: 'content-dialog',
      testid: 'content-dialog',
      body: [choice, size.row, h('p', { class: 'hint' }, 'The area you click to follow the link starts where you clicked; it has no border.'), err],
      buttons: BUTTONS('Add link'),
      validate: () => {
        const r = size.area();
        const bad = areaError(r);
        if (bad) return err.show(bad), false;
        const kind = (choice.querySelector('input[type=radio]:checked') as HTMLInputElement).value as 'uri' | 'page';
        const t = linkTarget(kind, address.value, target.value, n);
        if (typeof t === 'string') return err.show(t), false;
        req = { rect: r!, target: t };
        return true;
      },
    });
    if (ok !== 'ok' || !req) return;
    const r: { rect: Area; target: LinkTarget } = req;
    await contentEdit(ed, view, 'Could not add the link', () => content.addLink(view.id, at.page, r.rect, r.target), 'links');
  } finally {
    setFocus(view, null);
  }
}

export async function whiteoutAt(ed: Editor, view: DocView, at: PagePoint): Promise<void> {
  const size = sizeFields(view, at, 144, 36);
  const color = colorInput('#ffffff', 'color');
  const err = errorLine();
  let req: { rect: Area; color: string } | null = null;
  try {
    const ok = await showModal({
      title: 'White out',
      className: 'content-dialog',
      testid: 'content-dialog',
      body: [
        size.row,
        h('div', { class: 'field inline', 'data-testid': 'field' }, h('label', null, 'Colour'), color),
        h('p', { class: 'hint' }, 'Covers the area with an opaque rectangle. What is under it stays in the file and can still be found by search; use redaction to remove it.'),
        err,
      ],
      buttons: BUTTONS('White out'),
      validate: () => {
        const r = size.area();
        const bad = areaError(r);
        if (bad) return err.show(bad), false;
        req = { rect: r!, color: hexColor(color.value) ?? '#ffffff' };
        return true;
      },
    });
    if (ok !== 'ok' || !req) return;
    const r: { rect: Area; color: string } = req;
    await contentEdit(ed, view, 'Could not white out the area', () => content.whiteout(view.id, at.page, r.rect, r.color));
  } finally {
    setFocus(view, null);
  }
}

// ---- Acting on an object ---------------------------------------------------------------

function outline(view: DocView, page: number, o: PageObject): void {
  setFocus(view, { page, rect: o.rect, kind: 'object' });
}

export async function editTextObject(ed: Editor, view: DocView, page: number, o: PageObject): Promise<void> {
  outline(view, page, o);
  const text = h('input', { type: 'text', name: 'text', class: 'content-line', value: o.text ?? '', spellcheck: false });
  const known = shownSize(o);
  const size = numberInput(known ?? 12, { min: 2, width: '6em' });
  size.name = 'size';
  if (known === null) size.value = '';
  const color = colorInput(hexColor(o.color) ?? '#000000', 'color');
  let recoloured = false;
  color.addEventListener('input', () => (recoloured = true));
  const err = errorLine();
  let change: TextChange | null = null;
  try {
    const ok = await showModal({
      title: 'Edit text',
      className: 'content-dialog',
      testid: 'content-dialog',
      body: [
        field('Text', text),
        h('div', { class: 'field inline', 'data-testid': 'field' }, h('label', null, 'Size'), size, h('span', null, 'pt'), h('span', { class: 'content-gap' }, 'Colour'), color),
        h('p', { class: 'hint' }, known === null ? 'Leave the size empty to keep it.' : `Font: ${o.fontName || 'unnamed'}.`),
        err,
      ],
      buttons: BUTTONS('Change text'),
      validate: () => {
        const s = size.value.trim() === '' ? null : Number(size.value);
        const c = textChange(o, text.value, s, recoloured ? color.value : null);
        if (typeof c === 'string') return err.show(c), false;
        change = c;
        return true;
      },
    });
    if (ok !== 'ok' || !change) return;
    const c: TextChange = change;
    let method = '';
    const state = await contentEdit(ed, view, 'Could not change the text', async () => {
      const r = await content.editText(view.id, page, o.index, c);
      method = r.method;
      return r.state;
    });
    if (state && method === 'replaced')
      toast('The text was set in an installed font: the document’s own font does not have all of its letters.', { timeout: 7000 });
  } finally {
    setFocus(view, null);
  }
}

export async function moveObject(ed: Editor, view: DocView, page: number, o: PageObject): Promise<void> {
  const units = new LengthGroup('mm');
  const dx = units.input(0);
  const dy = units.input(0);
  for (const i of [dx, dy]) i.removeAttribute('min');
  dx.name = 'dx';
  dy.name = 'dy';
  const scale = numberInput(100, { min: 1, step: 1, width: '6em' });
  scale.name = 'scale';
  const target = (): Area | null => {
    const a = units.readPoints(dx);
    const b = units.readPoints(dy);
    const k = Number(scale.value);
    return a === null || b === null || !(k > 0) ? null : movedRect(o.rect, a, b, k);
  };
  const show = () => {
    const r = target();
    setFocus(view, { page, rect: r && usableRect(r) ? r : o.rect, kind: 'object' });
  };
  for (const i of [dx, dy, scale]) i.addEventListener('input', show);
  units.unitSelect.addEventListener('change', show);
  show();
  const err = errorLine();
  let rect: Area | null = null;
  try {
    const ok = await showModal({
      title: o.kind === 'text' ? 'Move or resize text' : 'Move or resize image',
      className: 'content-dialog',
      testid: 'content-dialog',
      body: [
        h('div', { class: 'field inline', 'data-testid': 'field' }, h('label', null, 'Move'), dx, h('span', null, 'right,'), dy, h('span', null, 'down')),
        h('div', { class: 'field inline', 'data-testid': 'field' }, h('label', null, 'Unit'), units.unitSelect),
        h('div', { class: 'field inline', 'data-testid': 'field' }, h('label', null, 'Scale'), scale, h('span', null, '%')),
        h('p', { class: 'hint' }, 'Negative distances move left and up. The object is scaled from its top-left corner; text keeps its proportions.'),
        err,
      ],
      buttons: BUTTONS('Apply'),
      validate: () => {
        const r = target();
        if (!r) return err.show('Enter the distances and a scale above 0 %.'), false;
        if (!usableRect(r)) return err.show('The object would become too small.'), false;
        rect = r;
        return true;
      },
    });
    if (ok !== 'ok' || !rect) return;
    const r: Area = rect;
    await contentEdit(ed, view, 'Could not move the object', () => content.transform(view.id, page, o.index, r));
  } finally {
    setFocus(view, null);
  }
}

export async function replaceImageObject(ed: Editor, view: DocView, page: number, o: PageObject): Promise<void> {
  outline(view, page, o);
  try {
    const [path] = await openDialog({ title: 'Replace the image with', filters: IMAGE_FILTERS, defaultPath: dirName(view.state.path) || undefined });
    if (!path) return;
    await contentEdit(ed, view, 'Could not replace the image', () => content.replaceImage(view.id, page, o.index, path), 'media');
  } finally {
    setFocus(view, null);
  }
}

export async function deleteObject(ed: Editor, view: DocView, page: number, o: PageObject): Promise<void> {
  const state = await contentEdit(ed, view, 'Could not delete the object', () => content.remove(view.id, page, o.index), 'trash');
  setFocus(view, null);
  if (state)
    toast(o.kind === 'text' ? 'Deleted the text.' : 'Deleted the image.', {
      action: 'Undo',
      onAction: () => void ed.edit(view, 'Could not undo', () => api.undo(view.id)),
    });
}
