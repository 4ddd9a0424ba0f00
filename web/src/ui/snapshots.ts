// What a tab showed when it was left, kept small: the pages in sight as
// compressed pictures. A tab in the background holds no page canvases (they
// are memory for nothing, and composited canvases hidden and shown again
// come back white), and the engine lets go of its rendered pages, so coming
// back means rendering again, which takes a while on a busy engine. Until
// then each page shows its last picture, stretched to its place, instead of
// a white sheet.

import { afterNextPage } from './next-page';
import { freeCanvas } from './page-canvases';

interface Kept {
  url: string;
  /** The document's revision the picture shows. */
  revision: number;
}

export class PageSnapshots {
  private kept = new Map<number, Kept>();
  /** Canvases taken and not encoded yet. */
  private pending = new Map<number, { canvas: HTMLCanvasElement; revision: number; remove: () => void }>();
  private encodeSoon = false;
  private shown = new Map<number, HTMLImageElement>();

  /**
   * Keeps a picture of each page's canvas; a page still showing its last
   * picture (left again before it was drawn) keeps it. The canvases become
   * the snapshots' own (the caller no longer frees them) and are encoded
   * once the page's thread is idle: encoding them at once (some 70 ms for a
   * window of pages) came between a tab being chosen and the request for its
   * first page, which is what the reader waits for.
   */
  take(pages: [number, HTMLCanvasElement][], revision: number): void {
    const taking = new Set(pages.map(([page]) => page));
    for (const page of [...this.kept.keys()]) if (!taking.has(page) && !this.shown.has(page)) this.forget(page);
    for (const img of this.shown.values()) img.remove();
    this.shown.clear();
    for (const [page, canvas] of pages) {
      canvas.remove();
      if (!canvas.width || !canvas.height) continue;
      this.pending.get(page)?.remove();
      this.pending.set(page, { canvas, revision, remove: () => freeCanvas(canvas) });
    }
    if (this.pending.size && !this.encodeSoon) {
      this.encodeSoon = true;
      afterNextPage(() => this.encodePending());
    }
  }

  private encodePending(): void {
    this.encodeSoon = false;
    for (const [page, p] of this.pending) {
      this.pending.delete(page);
      p.canvas.toBlob(
        (blob) => {
          p.remove();
          if (!blob) return;
          this.forget(page);
          this.kept.set(page, { url: URL.createObjectURL(blob), revision: p.revision });
        },
        'image/jpeg',
        0.85,
      );
    }
  }

  /** Puts a page's last picture under its canvases, when there is one of this revision. */
  place(page: number, canvases: HTMLElement, revision: number): void {
    // Shown again before its canvas was encoded: encoded now, as before.
    const p = this.pending.get(page);
    if (p) {
      this.pending.delete(page);
      this.forget(page);
      this.kept.set(page, { url: p.canvas.toDataURL('image/jpeg', 0.85), revision: p.revision });
      p.remove();
    }
    const k = this.kept.get(page);
    if (!k || k.revision !== revision) return;
    const img = new Image();
    img.className = 'snapshot';
    img.alt = '';
    img.decoding = 'sync';
    img.src = k.url;
    canvases.prepend(img);
    this.shown.set(page, img);
  }

  /** The page's own image has been drawn: its picture goes. */
  drawn(page: number): void {
    this.pending.get(page)?.remove();
    this.pending.delete(page);
    if (this.kept.has(page) || this.shown.has(page)) this.forget(page);
  }

  clear(): void {
    for (const page of [...this.kept.keys(), ...this.shown.keys()]) this.forget(page);
    for (const p of this.pending.values()) p.remove();
    this.pending.clear();
  }

  private forget(page: number): void {
    this.shown.get(page)?.remove();
    this.shown.delete(page);
    const k = this.kept.get(page);
    if (k) URL.revokeObjectURL(k.url);
    this.kept.delete(page);
  }
}
