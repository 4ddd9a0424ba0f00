// Images to PDF: choose images, put them in order, pick the page size, and
// the engine writes a new PDF with one page per image.

import { openDialog, saveDialog } from '../../bridge';
import { baseName, dirName, ensurePdfExtension } from '../../logic/format';
import { button, h } from '../../ui/dom';
import { longJob } from '../../ui/features';
import { errorLine, field, select, showOrderedFiles } from '../../ui/forms';
import type { Editor } from '../../ui/editor';
import { cancelOr, showModal } from '../../ui/overlay';
import {
  addImages,
  IMAGE_EXTENSIONS,
  imagesToPdfArgs,
  moveImage,
  PAGE_SIZES,
  removeImage,
  sortByName,
  suggestedPdfName,
  type ImagePageSize,
  type JobDone,
} from './logic';
import { reportFailure } from './report';

const IMAGE_FILTERS = [
  { name: 'Images (PNG, JPEG, WebP)', extensions: IMAGE_EXTENSIONS.flatMap((e) => [e, e.toUpperCase()]) },
];
const PDF_FILTER = [{ name: 'PDF documents', extensions: ['pdf', 'PDF'] }];

let lastSize: ImagePageSize = 'a4';

function refusedText(refused: string[]): string | null {
  if (!refused.length) return null;
  const names = refused.slice(0, 3).map((p) => `“${baseName(p)}”`).join(', ');
  const more = refused.length > 3 ? ` and ${refused.length - 3} more` : '';
  return `Left out ${names}${more}: only PNG, JPEG and WebP images can be used.`;
}

function chooseImages(title: string, defaultPath?: string): Promise<string[]> {
  return openDialog({ title, multiple: true, filters: IMAGE_FILTERS, defaultPath });
}

/** Makes a PDF from images; `startDir` is where the file chooser opens. */
export async function imagesToPdf(ed: Editor, startDir?: string): Promise<void> {
  const chosen = await chooseImages('Choose images for the PDF', startDir);
  if (!chosen.length) return;
  let files: string[];
  let refused: string[];
  ({ list: files, refused } = addImages([], chosen));

  const list = h('ul', { class: 'merge-list images-list', 'data-testid': 'images-list' });
  const count = h('p', { class: 'hint' });
  const err = errorLine();
  const render = () => {
    showOrderedFiles(
      list,
      files,
      (i, what) => (files = what === 'remove' ? removeImage(files, i) : moveImage(files, i, what === 'up' ? i - 1 : i + 1)),
      'No images yet.',
      render,
    );
    count.textContent = files.length === 1 ? 'One image makes one page.' : `${files.length} images make ${files.length} pages, in this order.`;
  };
  render();
  err.show(refusedText(refused));

  const add = button('Add images…', async () => {
    const more = await chooseImages('Add images', dirName(files[files.length - 1] ?? '') || startDir);
    ({ list: files, refused } = addImages(files, more));
    err.show(refusedText(refused));
    render();
  });
  const sort = button('Sort by name', () => {
    files = sortByName(files);
    render();
  });
  const size = select(
    PAGE_SIZES.map((s) => ({ value: s.value, label: s.label })),
    lastSize,
  );
  const sizeHint = h('div', { class: 'hint' });
  const showHint = () => (sizeHint.textContent = PAGE_SIZES.find((s) => s.value === size.value)?.hint ?? '');
  size.addEventListener('change', showHint);
  showHint();

  const ok = await showModal({
    title: 'Images to PDF',
    wide: true,
    className: 'images-dialog',
    body: [
      count,
      list,
      h('div', { class: 'images-actions' }, add, sort),
      field('Page size', size),
      sizeHint,
      err,
    ],
    buttons: cancelOr('Create PDF…'),
    validate: () => {
      if (!files.length) return err.show('Choose at least one image.'), false;
      return true;
    },
  });
  if (ok !== 'ok') return;
  const pageSize = size.value as ImagePageSize;
  lastSize = pageSize;
  const images = [...files];
  const dir = dirName(images[0]);
  const suggested = suggestedPdfName(images);
  const target = await saveDialog({
    title: 'Save the new PDF as',
    defaultPath: dir ? `${dir}/${suggested}` : suggested,
    filters: PDF_FILTER,
  });
  if (!target) return;
  const path = ensurePdfExtension(target);
  const total = images.length;
  const result = await longJob<JobDone>('pdf_images_to_pdf_start', imagesToPdfArgs(images, path, pageSize), {
    title: 'Making a PDF from images',
    topic: 'media',
    describe: (done) => (done < total ? `Image ${done + 1} of ${total}: ${baseName(images[done])}` : 'Writing the PDF…'),
    failure: 'Could not make the PDF',
    report: reportFailure,
    cancelled: 'Cancelled; no PDF was written.',
  });
  if (!result) return;
  const made = result.outputs[0] ?? path;
  const open = await showModal({
    title: 'PDF created',
    body: [
      h('p', null, `Made “${baseName(made)}” with ${total === 1 ? 'one page' : `${total} pages`}.`),
      h('p', { class: 'hint' }, dirName(made)),
    ],
    buttons: [
      { label: 'Close', value: 'cancel' },
      { label: 'Open', value: 'open', kind: 'primary' },
    ],
  });
  if (open === 'open') await ed.openPath(made);
}
