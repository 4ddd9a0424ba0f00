// Printing: the chosen pages are rendered by the engine as pictures fine
// enough for paper, laid into a layer that only print media shows (one page
// per sheet, see style.css), and the window's own print operation prints
// the page, with the system print dialog.

import { api } from '../../api';
import { invoke } from '../../bridge';
import { decodeRaw, type RawImage } from '../../logic/raw';
import { nextTicket } from '../../logic/scheduler';
import { h } from '../../ui/dom';
import type { DocView } from '../../ui/docview';
import { errorLine, pageScope } from '../../ui/forms';
import { cancelOr, progressPanel, showError, showModal } from '../../ui/overlay';
import { describePlan, printPages, printPlan, progressText, type PrintPlan } from './logic';

declare global {
  interface Window {
    /**
     * Set by the window tests: the system print dialog is modal and cannot be
     * driven from a test, so the pages are prepared as for printing and left
     * in the print layer (marked ready) instead of calling the print operation.
     */
    __qvPrintDryRun?: boolean;
  }
}

let printing = false;
/** The layer of the last print, until its pages have gone to the printer. */
let shown: { layer: HTMLElement; urls: string[] } | null = null;

function removeLayer(): void {
  if (!shown) return;
  shown.layer.remove();
  document.body.classList.remove('print-ready');
  for (const url of shown.urls) URL.revokeObjectURL(url);
  shown = null;
}

/** Asks which pages to print, prepares them and prints. */
export async function printDocument(view: DocView): Promise<void> {
  if (printing) return;
  printing = true;
  try {
    const plan = await choosePages(view);
    if (plan) await printPlanned(view, plan);
  } finally {
    printing = false;
  }
}

async function choosePages(view: DocView): Promise<PrintPlan | null> {
  const count = view.state.pageCount;
  const selected = view.selectedPages();
  // A print covers the whole document unless pages were picked in the thumbnails.
  const scope = pageScope(view.viewer.current, selected, count, selected.length > 1 ? 'selected' : 'all');
  const summary = h('p', { class: 'hint print-summary', 'data-testid': 'print-summary' });
  const err = errorLine();
  const planFor = (): PrintPlan | string => {
    const pages = scope.read();
    return typeof pages === 'string' ? pages : printPlan(printPages(pages, count), view.state.pageSizes);
  };
  const update = () => {
    const plan = planFor();
    summary.textContent = typeof plan === 'string' ? '' : describePlan(plan);
    err.show(null);
  };
  scope.el.addEventListener('change', update);
  scope.el.addEventListener('input', update);
  update();
  let chosen: PrintPlan | null = null;
  const ok = await showModal({
    title: 'Print',
    className: 'print-dialog',
    body: [scope.el, summary, err],
    buttons: cancelOr('Print…'),
    validate: () => {
      const plan = planFor();
      if (typeof plan === 'string') return err.show(plan), false;
      chosen = plan;
      return true;
    },
  });
  return ok === 'ok' ? chosen : null;
}

/** A rendered page as a PNG picture; the pixels are let go once it is encoded. */
async function toPicture(raw: RawImage): Promise<string> {
  const canvas = h('canvas', { width: raw.width, height: raw.height });
  canvas.getContext('2d')!.putImageData(new ImageData(raw.pixels, raw.width, raw.height), 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  canvas.width = canvas.height = 0;
  if (!blob) throw new Error('the page could not be encoded for printing');
  return URL.createObjectURL(blob);
}

type Rendered = { data: ArrayBuffer } | { error: unknown };

async function printPlanned(view: DocView, plan: PrintPlan): Promise<void> {
  removeLayer();
  const layer = h('div', { class: 'print-layer', 'data-testid': 'print-layer', 'aria-hidden': 'true' });
  const urls: string[] = [];
  const inFlight = new Set<number>();
  let cancelled = false;
  const panel = progressPanel(
    'Preparing to print',
    () => {
      cancelled = true;
      if (inFlight.size) void api.renderCancel([...inFlight]).catch(() => 0);
    },
    'document',
  );
  const render = (i: number): Promise<Rendered> => {
    const { page, scale } = plan.pages[i];
    const ticket = nextTicket();
    inFlight.add(ticket);
    return api
      .render(view.id, page, scale, null, ticket, 'visible')
      .then(
        (data): Rendered => ({ data }),
        (error): Rendered => ({ error }),
      )
      .finally(() => inFlight.delete(ticket));
  };
  const total = plan.pages.length;
  try {
    // The engine renders the next page while this one is encoded.
    let next: Promise<Rendered> | null = render(0);
    for (let i = 0; i < total && next; i++) {
      panel.set(i, total, progressText(i, total));
      const got: Rendered = await next;
      next = !cancelled && i + 1 < total ? render(i + 1) : null;
      if (cancelled) break;
      if ('error' in got) throw got.error;
      const url = await toPicture(decodeRaw(got.data));
      urls.push(url);
      const img = h('img', { src: url, alt: `Page ${plan.pages[i].page + 1}` });
      await img.decode();
      layer.append(h('div', { class: 'print-sheet', 'data-testid': 'print-sheet', dataset: { page: String(plan.pages[i].page) } }, img));
    }
    if (cancelled) {
      for (const url of urls) URL.revokeObjectURL(url);
      return;
    }
    panel.set(total, total, progressText(total, total));
    document.body.append(layer);
    document.body.classList.add('print-ready');
    shown = { layer, urls };
    // Laid out and painted before the print operation takes the page.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    panel.close();
    layer.dataset.state = 'ready';
    // A test's dry run ends here, with the layer left in place (see __qvPrintDryRun).
    if (window.__qvPrintDryRun === true) return;
    const watch = watchPrinting();
    try {
      await invoke('print_window');
    } finally {
      watch.closed();
    }
    void watch.done.then(() => {
      if (shown?.layer === layer) removeLayer();
    });
  } catch (err) {
    panel.close();
    if (inFlight.size) void api.renderCancel([...inFlight]).catch(() => 0);
    if (shown?.layer === layer) removeLayer();
    else for (const url of urls) URL.revokeObjectURL(url);
    await showError(err, 'Could not print the document');
  } finally {
    panel.close();
  }
}

/**
 * Follows the print operation. The call returns when its dialog closes, but
 * the operation then lays the page out for paper and draws it sheet by sheet,
 * so the layer must stay until the page is back from print media: `done`
 * settles then, or shortly after the dialog closed when no printing started
 * (the person cancelled it).
 */
function watchPrinting(): { closed(): void; done: Promise<void> } {
  const media = matchMedia('print');
  let announced = false; // beforeprint came; afterprint then tells the end
  let ended = false;
  let seenPrintMedia = false;
  let closedAt: number | null = null;
  const onBefore = () => (announced = true);
  const onAfter = () => (ended = true);
  window.addEventListener('beforeprint', onBefore);
  window.addEventListener('afterprint', onAfter);
  const done = new Promise<void>((resolve) => {
    const timer = setInterval(() => {
      if (media.matches) seenPrintMedia = true;
      if (closedAt === null) return;
      const over = announced ? ended : seenPrintMedia ? !media.matches : performance.now() - closedAt > 3000;
      if (!over) return;
      clearInterval(timer);
      window.removeEventListener('beforeprint', onBefore);
      window.removeEventListener('afterprint', onAfter);
      resolve();
    }, 200);
  });
  return { closed: () => (closedAt = performance.now()), done };
}
