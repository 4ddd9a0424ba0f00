// What a tab showed when it was left, kept small: the pages in sight as
// compressed pictures. A tab in the background holds no page canvases (they
// are memory for nothing, and composited canvases hidden and shown again
// come back white), and the engine lets go of its rendered pages, so coming
// back means rendering again, which takes a while on a busy engine. Until
// then each page shows its last picture, stretched to its place, instead of
// a white sheet.

interface Kept {
  url: string;
  /** The document's revision the picture shows. */
  revision: number;
}

export class PageSnapshots {
  private kept = new Map<number, Kept>();
  private shown = new Map<number, HTMLImageElement>();

  /**
   * Keeps a picture of each page's canvas (before the canvases go); a page
   * still showing its last picture (left again before it was drawn) keeps it.
   */
  take(pages: [number, HTMLCanvasElement][], revision: number): void {
    const taking = new Set(pages.map(([page]) => page));
    for (const page of [...this.kept.keys()]) if (!taking.has(page) && !this.shown.has(page)) this.forget(page);
    for (const img of this.shown.values()) img.remove();
    this.shown.clear();
    for (const [page, canvas] of pages) {
      if (!canvas.width || !canvas.height) continue;
      // The canvas is encoded now: it may be freed as soon as this returns.
      canvas.toBlob(
        (blob) => {
          if (!blob) return;
          this.forget(page);
          this.kept.set(page, { url: URL.createObjectURL(blob), revision });
        },
        'image/jpeg',
        0.85,
      );
    }
  }

  /** Puts a page's last picture under its canvases, when there is one of this revision. */
  place(page: number, canvases: HTMLElement, revision: number): void {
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
    if (this.kept.has(page) || this.shown.has(page)) this.forget(page);
  }

  clear(): void {
    for (const page of [...this.kept.keys(), ...this.shown.keys()]) this.forget(page);
  }

  private forget(page: number): void {
    this.shown.get(page)?.remove();
    this.shown.delete(page);
    const k = this.kept.get(page);
    if (k) URL.revokeObjectURL(k.url);
    this.kept.delete(page);
  }
}
