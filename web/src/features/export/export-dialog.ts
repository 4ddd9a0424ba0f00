// Export: pages to image files (one per page) or the document's text to one
// file, chosen in a dialog and written by a long job with progress and Cancel.

import { openDialog, saveDialog } from '../../bridge';
import { baseName, dirName } from '../../logic/format';
import { h } from '../../ui/dom';
import type { DocView } from '../../ui/docview';
import { longJob } from '../../ui/features';
import { errorLine, field, numberInput, pageScope, select, type ScopeKind } from '../../ui/forms';
import type { Editor } from '../../ui/editor';
import { cancelOr, showModal } from '../../ui/overlay';
import {
  DPI_RANGE,
  describeOutputs,
  EXPORT_FORMATS,
  exportFormat,
  exportOptions,
  exportsToFolder,
  folderExportPath,
  initialExportScope,
  previewNames,
  QUALITY_RANGE,
  readWhole,
  suggestedExportName,
  type ExportKind,
  type JobDone,
} from './logic';
import { reportFailure } from './report';

// The last choices, offered again during the session.
const last = {
  kind: 'png' as ExportKind,
  dpi: DPI_RANGE.default as number,
  quality: QUALITY_RANGE.default as number,
  scope: null as ScopeKind | null,
  pages: undefined as string | undefined,
};

const SHOWN_OUTPUTS = 8;

/**
 * Asks what to export and where, then exports. `page` is the page whose menu
 * asked for it; from the Tools menu the whole document (or the last choice) is offered.
 */
export async function exportPages(_ed: Editor, view: DocView, pageMenu?: number): Promise<void> {
  const page = pageMenu ?? view.viewer.current;
  const count = view.state.pageCount;
  const name = view.state.name;
  const kind = select(
    EXPORT_FORMATS.map((f) => ({ value: f.kind, label: f.label })),
    last.kind,
  );
  const dpi = numberInput(last.dpi, { min: DPI_RANGE.min, step: 1, width: '6em' });
  dpi.max = String(DPI_RANGE.max);
  const quality = numberInput(last.quality, { min: QUALITY_RANGE.min, step: 1, width: '6em' });
  quality.max = String(QUALITY_RANGE.max);
  // One export dialog at a time: fixed ids tie the labels to their inputs.
  dpi.id = 'export-dpi';
  quality.id = 'export-quality';
  const dpiRow = h(
    'div',
    { class: 'field inline', 'data-testid': 'field' },
    h('label', { for: dpi.id }, 'Resolution'),
    dpi,
    h('span', null, 'dots per inch'),
  );
  const qualityRow = h(
    'div',
    { class: 'field inline', 'data-testid': 'field' },
    h('label', { for: quality.id }, 'Quality'),
    quality,
    h('span', { class: 'hint' }, `${QUALITY_RANGE.min} (smallest file) to ${QUALITY_RANGE.max} (best)`),
  );
  const selected = view.selectedPages();
  const several = selected.length > 1 || (selected.length === 1 && selected[0] !== page);
  const scope = pageScope(page, selected, count, initialExportScope(last.scope, pageMenu !== undefined, several), last.pages);
  const where = h('p', { class: 'hint export-where', 'data-testid': 'export-where' });
  const err = errorLine();

  const update = () => {
    const f = exportFormat(kind.value as ExportKind);
    dpiRow.hidden = !f.image;
    qualityRow.hidden = !f.quality;
    const pages = scope.read();
    const n = typeof pages === 'string' ? 0 : pages.length;
    if (f.image && n > 1 && typeof pages !== 'string') {
      where.textContent = `Each page becomes an image in the folder you choose next: ${previewNames(name, f.kind, pages, count)}.`;
    } else if (f.image) {
      where.textContent = 'The page becomes one image; you choose its name next.';
    } else if (f.kind === 'md') {
      where.textContent = 'The text of the pages goes into one file; its pictures go into a folder beside it, named after the file with “_images” added.';
    } else if (f.kind === 'txt') {
      where.textContent = 'The text of the pages goes into one file, without pictures or layout.';
    } else {
      where.textContent = 'The text and pictures of the pages go into one file; headings, paragraphs and tables are recreated as well as they can be.';
    }
  };
  kind.addEventListener('change', update);
  scope.el.addEventListener('change', update);
  scope.el.addEventListener('input', update);
  update();

  let req: { kind: ExportKind; pages: number[]; dpi: number; quality: number } | null = null;
  const ok = await showModal({
    title: 'Export',
    className: 'export-dialog',
    body: [field('Format', kind), dpiRow, qualityRow, scope.el, where, err],
    buttons: cancelOr('Export…'),
    validate: () => {
      const pages = scope.read();
      if (typeof pages === 'string') return err.show(pages), false;
      const k = kind.value as ExportKind;
      const f = exportFormat(k);
      const d = f.image ? readWhole(dpi.value, DPI_RANGE.min, DPI_RANGE.max, 'a resolution') : DPI_RANGE.default;
      if (typeof d === 'string') return err.show(d), false;
      const q = f.quality ? readWhole(quality.value, QUALITY_RANGE.min, QUALITY_RANGE.max, 'a quality') : QUALITY_RANGE.default;
      if (typeof q === 'string') return err.show(q), false;
      req = { kind: k, pages, dpi: d, quality: q };
      return true;
    },
  });
  if (ok !== 'ok' || !req) return;
  const r: { kind: ExportKind; pages: number[]; dpi: number; quality: number } = req;
  last.kind = r.kind;
  // The page menu's single page is not a choice to offer from the Tools menu.
  if (pageMenu === undefined || scope.kind() !== 'current') {
    last.scope = scope.kind();
    last.pages = scope.kind() === 'custom' ? scope.customText() : undefined;
  }
  if (exportFormat(r.kind).image) last.dpi = r.dpi;
  if (exportFormat(r.kind).quality) last.quality = r.quality;

  const f = exportFormat(r.kind);
  const dir = dirName(view.state.path);
  let path: string | null;
  if (exportsToFolder(r.kind, r.pages.length)) {
    const [folder] = await openDialog({ title: 'Export the images into', directory: true, defaultPath: dir || undefined });
    path = folder ? folderExportPath(folder, name, r.kind) : null;
  } else {
    const suggested = suggestedExportName(name, r.kind, r.pages, count);
    path = await saveDialog({
      title: 'Export as',
      defaultPath: dir ? `${dir}/${suggested}` : suggested,
      filters: [{ name: f.filter, extensions: f.extensions }],
    });
  }
  if (!path) return;

  const total = r.pages.length;
  const result = await longJob<JobDone>(
    'pdf_export_start',
    { doc: view.id, options: exportOptions({ ...r, pageCount: count }), path },
    {
      title: `Exporting to ${f.label.replace(/ \(.*\)$/, '')}`,
      topic: 'files',
      describe: (done, steps) => {
        // The job may count more steps than pages (a document format reads
        // every page and then lays it out): the page named is the one the
        // bar's share stands for, so that the label and the bar agree.
        const page = steps > 0 && steps !== total ? Math.floor((done * total) / steps) : done;
        return page < total ? `Page ${page + 1} of ${total}` : f.image ? 'Finishing…' : 'Writing the file…';
      },
      failure: 'Could not export',
      report: reportFailure,
      cancelled: f.image ? 'Export cancelled; no images were kept.' : 'Export cancelled.',
    },
  );
  if (!result) return;
  await showOutputs(result.outputs);
}

async function showOutputs(outputs: string[]): Promise<void> {
  const shown = outputs.slice(0, SHOWN_OUTPUTS);
  const list = h(
    'ul',
    { class: 'file-list export-outputs', 'data-testid': 'export-outputs' },
    shown.map((p) => h('li', { title: p }, h('span', null, baseName(p)))),
    outputs.length > shown.length ? h('li', { class: 'hint' }, `and ${outputs.length - shown.length} more`) : null,
  );
  await showModal({
    title: 'Export finished',
    body: [h('p', null, describeOutputs(outputs)), list],
    buttons: [{ label: 'OK', value: 'ok', kind: 'primary' }],
  });
}
