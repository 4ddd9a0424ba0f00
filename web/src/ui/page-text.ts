// The text segments and links of a document's pages as the page view fetches
// them: each once per document revision, and what arrives after an edit for
// the content before it is dropped.

import { api, type LinkInfo, type TextSegment } from '../api';

export class PageTextAndLinks {
  /** Counts the revisions of the content seen; what was asked for under an earlier one is not kept. */
  generation = 0;
  private text = new Map<number, TextSegment[]>();
  private textLoading = new Map<number, Promise<TextSegment[]>>();
  private linkCache = new Map<number, LinkInfo[]>();
  private linkLoading = new Set<number>();

  constructor(
    private readonly docId: () => number,
    private readonly textArrived: (page: number) => void,
    private readonly linksArrived: (page: number) => void,
  ) {}

  /** Forgets everything of the earlier content. */
  reset(): void {
    this.generation++;
    this.text.clear();
    this.textLoading.clear();
    this.linkCache.clear();
    this.linkLoading.clear();
  }

  /** A page's text segments if they have arrived. */
  textOf(page: number): TextSegment[] | undefined {
    return this.text.get(page);
  }

  /** A page's links if they have arrived. */
  linksOf(page: number): LinkInfo[] | undefined {
    return this.linkCache.get(page);
  }

  /** The text segments of a page, fetched once per document revision. */
  segments(page: number): Promise<TextSegment[]> {
    const have = this.text.get(page);
    if (have) return Promise.resolve(have);
    let p = this.textLoading.get(page);
    if (!p) {
      const gen = this.generation;
      p = api.pageText(this.docId(), page).then(
        (r) => {
          if (gen === this.generation) {
            this.text.set(page, r.segments);
            this.textLoading.delete(page);
            this.textArrived(page);
          }
          return r.segments;
        },
        () => {
          if (gen === this.generation) this.textLoading.delete(page);
          return [] as TextSegment[];
        },
      );
      this.textLoading.set(page, p);
    }
    return p;
  }

  /** Asks for a page's links unless they have arrived or are on their way; false when it did not ask. */
  loadLinks(page: number): boolean {
    if (this.linkCache.has(page) || this.linkLoading.has(page)) return false;
    this.linkLoading.add(page);
    const gen = this.generation;
    api.links(this.docId(), page).then(
      (links) => {
        if (gen !== this.generation) return;
        this.linkLoading.delete(page);
        this.linkCache.set(page, links);
        this.linksArrived(page);
      },
      () => {
        if (gen === this.generation) {
          this.linkLoading.delete(page);
          this.linkCache.set(page, []);
        }
      },
    );
    return true;
  }
}
