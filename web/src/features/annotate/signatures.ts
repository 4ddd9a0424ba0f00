// Tools › Signatures…: the stored signature and initials images, made by
// typing a name, drawing, or from a picture file, and placed on a page as an
// image stamp.

import { button, h } from '../../ui/dom';
import type { DocView } from '../../ui/docview';
import { stateOf, type PagePoint } from '../../ui/features';
import { errorLine, field, select } from '../../ui/forms';
import type { Editor } from '../../ui/editor';
import { busy, showError, showModal } from '../../ui/overlay';
import { annotations, signatures } from './commands';
import { clearPaper, inkBounds, placeBox, signatureSize, sortSignatures, type SignatureEntry } from './logic';

type SigKind = 'signature' | 'initials';

const INK = '#1b2a6b';
// Handwriting faces commonly found on Linux desktops, then the generic ones.
const HAND_FONTS = "'Z003', 'URW Chancery L', 'Dancing Script', 'Brush Script MT', 'Segoe Script', cursive";

/** The drawn part of a canvas as a PNG data URL, cut to its ink; null when nothing is drawn. */
function trimmedPng(canvas: HTMLCanvasElement): string | null {
  const ctx = canvas.getContext('2d')!;
  const img = ctx.getImageData(0, 0, canvas.width, canvas.height);
  const b = inkBounds(img.data, canvas.width, canvas.height, 6);
  if (!b) return null;
  const out = document.createElement('canvas');
  out.width = b.w;
  out.height = b.h;
  out.getContext('2d')!.drawImage(canvas, b.x, b.y, b.w, b.h, 0, 0, b.w, b.h);
  return out.toDataURL('image/png');
}

/** A typed name drawn in a handwriting face. */
export function typedSignature(name: string): string | null {
  const canvas = document.createElement('canvas');
  canvas.width = 1400;
  canvas.height = 320;
  const ctx = canvas.getContext('2d')!;
  ctx.fillStyle = INK;
  ctx.textBaseline = 'middle';
  let size = 150;
  ctx.font = `italic ${size}px ${HAND_FONTS}`;
  const w = ctx.measureText(name).width;
  if (w > canvas.width - 40) {
    size = Math.max(20, Math.floor((size * (canvas.width - 40)) / w));
    ctx.font = `italic ${size}px ${HAND_FONTS}`;
  }
  ctx.fillText(name, 20, canvas.height / 2);
  return trimmedPng(canvas);
}

/** A picture file turned into a PNG no larger than needed for a signature. */
function pictureToPng(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(new Error('The file could not be read.'));
    reader.onload = () => {
      const img = new Image();
      img.onerror = () => reject(new Error('The file is not a picture that can be shown (use PNG or JPEG).'));
      img.onload = () => {
        const scale = Math.min(1, 1200 / img.naturalWidth, 600 / img.naturalHeight);
        const canvas = document.createElement('canvas');
        canvas.width = Math.max(1, Math.round(img.naturalWidth * scale));
        canvas.height = Math.max(1, Math.round(img.naturalHeight * scale));
        const ctx = canvas.getContext('2d')!;
        ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
        const pixels = ctx.getImageData(0, 0, canvas.width, canvas.height);
        clearPaper(pixels.data);
        ctx.putImageData(pixels, 0, 0);
        resolve(trimmedPng(canvas) ?? canvas.toDataURL('image/png'));
      };
      img.src = String(reader.result);
    };
    reader.readAsDataURL(file);
  });
}

/** A pad to sign on with the mouse, pen or finger. */
function drawingPad(): { el: HTMLElement; png(): string | null; clear(): void } {
  const canvas = h('canvas', { class: 'qa-pad', 'data-testid': 'qa-pad', width: 960, height: 300 });
  const ctx = canvas.getContext('2d')!;
  let last: { x: number; y: number } | null = null;
  const at = (e: PointerEvent) => {
    const r = canvas.getBoundingClientRect();
    return { x: ((e.clientX - r.left) * canvas.width) / r.width, y: ((e.clientY - r.top) * canvas.height) / r.height };
  };
  canvas.addEventListener('pointerdown', (e) => {
    try {
      canvas.setPointerCapture(e.pointerId);
    } catch {
      // Without capture a stroke only ends early when the pointer leaves the pad.
    }
    last = at(e);
    ctx.fillStyle = INK;
    ctx.beginPath();
    ctx.arc(last.x, last.y, 2.5, 0, Math.PI * 2);
    ctx.fill();
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!last) return;
    const p = at(e);
    ctx.strokeStyle = INK;
    ctx.lineWidth = 5;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    ctx.beginPath();
    ctx.moveTo(last.x, last.y);
    ctx.lineTo(p.x, p.y);
    ctx.stroke();
    last = p;
  });
  const end = () => (last = null);
  canvas.addEventListener('pointerup', end);
  canvas.addEventListener('pointercancel', end);
  const clear = () => ctx.clearRect(0, 0, canvas.width, canvas.height);
  const el = h('div', { class: 'qa-pad-wrap' }, canvas, button('Clear', clear, { class: 'btn link qa-pad-clear' }));
  return { el, png: () => trimmedPng(canvas), clear };
}

function describe(s: SignatureEntry): string {
  const when = new Date(s.createdAt).toLocaleDateString(undefined, { dateStyle: 'medium' });
  return `${s.kind === 'initials' ? 'Initials' : 'Signature'} · ${when}`;
}

/** Places a stored signature at a point of a page as an image stamp. */
export async function placeSignature(ed: Editor, view: DocView, s: SignatureEntry, at: PagePoint): Promise<void> {
  const size = s.kind === 'initials' ? signatureSize(s.width, s.height, 60, 36) : signatureSize(s.width, s.height);
  const ps = view.state.pageSizes[at.page] ?? [612, 792];
  const rect = placeBox(at.x, at.y, size.w, size.h, [ps[0], ps[1]]);
  await ed.edit(view, 'Could not place the signature', async () =>
    stateOf(await annotations.add(view.id, at.page, { kind: 'stamp', rect, image: { base64: s.dataUrl } })),
  );
}

/** A stored signature in the dialog's grid: Place (when the dialog places one) and Remove. */
function signatureCard(s: SignatureEntry, place: (() => void) | null, remove: () => void): HTMLElement {
  return h(
    'div',
    { class: 'qa-sig', 'data-testid': 'qa-sig', dataset: { id: s.id } },
    h('div', { class: 'qa-sig-img' }, h('img', { src: s.dataUrl, alt: describe(s) })),
    h('div', { class: 'qa-sig-label' }, describe(s)),
    h(
      'div',
      { class: 'qa-sig-buttons' },
      place ? button('Place', place, { class: 'btn primary qa-place', testid: 'qa-place' }) : null,
      button('Remove', remove, { class: 'btn qa-remove', testid: 'qa-remove' }),
    ),
  );
}

/**
 * The dialog's part that adds a signature, typed, drawn or from a picture;
 * `added` takes the stored signatures once it is saved.
 */
function addSignatureBox(added: (list: SignatureEntry[]) => void): HTMLElement {
  const err = errorLine();
  const kind = select<SigKind>(
    [
      { value: 'signature', label: 'Signature' },
      { value: 'initials', label: 'Initials' },
    ],
    'signature',
  );
  const tabs = ['Type', 'Draw', 'Picture'] as const;
  let tab: (typeof tabs)[number] = 'Type';
  const name = h('input', { type: 'text', class: 'qa-name', 'data-testid': 'qa-name', placeholder: 'Your name', spellcheck: false });
  const preview = h('div', { class: 'qa-typed', style: { fontFamily: HAND_FONTS } });
  name.addEventListener('input', () => (preview.textContent = name.value));
  const pad = drawingPad();
  let picture: string | null = null;
  const pictureImg = h('img', { class: 'qa-picture', 'data-testid': 'qa-picture', alt: '', hidden: true });
  const file = h('input', { type: 'file', accept: 'image/png,image/jpeg', hidden: true, class: 'qa-file', 'data-testid': 'qa-file' });
  file.addEventListener('change', async () => {
    const f = file.files?.[0];
    if (!f) return;
    try {
      picture = await pictureToPng(f);
      pictureImg.src = picture;
      pictureImg.hidden = false;
      err.show(null);
    } catch (e) {
      picture = null;
      pictureImg.hidden = true;
      err.show(e instanceof Error ? e.message : 'The picture could not be read.');
    }
  });
  const choose = button('Choose picture…', () => file.click(), { class: 'btn qa-choose' });
  const panes = {
    Type: h('div', { class: 'qa-pane' }, name, preview),
    Draw: h('div', { class: 'qa-pane' }, pad.el),
    Picture: h('div', { class: 'qa-pane' }, h('p', { class: 'hint' }, 'A PNG or JPEG picture of your signature on white paper; the white around it is left out.'), choose, file, pictureImg),
  };
  const tabButtons = tabs.map((t) =>
    h('button', { type: 'button', class: 'qa-tab', 'data-testid': 'qa-tab', role: 'tab', dataset: { tab: t }, onclick: () => showTab(t) }, t),
  );
  const showTab = (t: (typeof tabs)[number]) => {
    tab = t;
    for (const b of tabButtons) b.classList.toggle('selected', b.dataset.tab === t);
    for (const [k, p] of Object.entries(panes)) p.hidden = k !== t;
    err.show(null);
  };
  showTab('Type');
  const add = async () => {
    let png: string | null = null;
    if (tab === 'Type') {
      if (!name.value.trim()) return err.show('Type your name first.');
      png = typedSignature(name.value.trim());
    } else if (tab === 'Draw') {
      png = pad.png();
      if (!png) return err.show('Sign in the box first.');
    } else {
      png = picture;
      if (!png) return err.show('Choose a picture first.');
    }
    if (!png) return err.show('The signature could not be drawn.');
    err.show(null);
    try {
      added(await busy('Saving the signature…', signatures.add(kind.value as SigKind, png)));
      name.value = '';
      preview.textContent = '';
      pad.clear();
      picture = null;
      pictureImg.hidden = true;
      file.value = '';
    } catch (e) {
      await showError(e, 'Could not save the signature');
    }
  };
  return h(
    'fieldset',
    { class: 'qa-add' },
    h('legend', null, 'Add a signature'),
    h('div', { class: 'qa-add-top' }, h('div', { class: 'qa-tabs', role: 'tablist' }, tabButtons), field('Use as', kind)),
    panes.Type,
    panes.Draw,
    panes.Picture,
    err,
    h('div', { class: 'qa-add-buttons' }, button('Save signature', () => void add(), { class: 'btn primary qa-save-sig', testid: 'qa-save-sig' })),
  );
}

/** The Signatures dialog; with `at`, each signature can be placed there. */
export async function showSignatures(ed: Editor, view: DocView, at?: PagePoint): Promise<void> {
  let list: SignatureEntry[] = [];
  const chosen: { s: SignatureEntry | null } = { s: null };
  const grid = h('div', { class: 'qa-sigs' });

  const render = () => {
    grid.replaceChildren(
      ...sortSignatures(list).map((s) =>
        signatureCard(
          s,
          at
            ? () => {
                chosen.s = s;
                closeButton()?.click();
              }
            : null,
          () => void remove(s),
        ),
      ),
    );
    if (!list.length) grid.append(h('p', { class: 'hint qa-empty' }, 'No signatures yet. Add one below: type your name, sign with the mouse, or choose a picture of your signature.'));
  };

  const remove = async (s: SignatureEntry) => {
    try {
      list = await signatures.remove(s.id);
      render();
    } catch (e) {
      await showError(e, 'Could not remove the signature');
    }
  };

  const addBox = addSignatureBox((stored) => {
    list = stored;
    render();
  });

  try {
    list = await signatures.list();
  } catch (e) {
    await showError(e, 'Could not read the stored signatures');
  }
  render();
  const body = h(
    'div',
    { class: 'qa-signatures', 'data-testid': 'qa-signatures' },
    at ? h('p', { class: 'hint' }, `Choose the signature to place on page ${at.page + 1}.`) : null,
    grid,
    addBox,
  );
  const closeButton = () => body.closest('.modal')?.querySelector<HTMLButtonElement>('.modal-buttons button[data-value="cancel"]');
  await showModal({
    title: at ? 'Place signature' : 'Signatures',
    body,
    buttons: [{ label: 'Close', value: 'cancel' }],
    wide: true,
    className: 'qa-dialog qa-signatures-dialog',
  });
  if (chosen.s && at) await placeSignature(ed, view, chosen.s, at);
}
