// The elements laid over a page's image by the page view: boxes (search
// hits, the selection, the tools' marks) and links, placed in page points
// scaled to CSS pixels.

import type { Area, LinkInfo, SearchHit } from '../api';
import { h } from './dom';

/** A box over the page at a rectangle in points, `k` CSS pixels a point. */
export function boxElement(rect: Area, k: number, className: string, testid?: string, title?: string): HTMLElement {
  return h('div', {
    class: className,
    'data-testid': testid,
    title,
    style: { left: `${rect.x * k}px`, top: `${rect.y * k}px`, width: `${rect.w * k}px`, height: `${rect.h * k}px` },
  });
}

/** A link's area: a click goes to its page or opens its address; a press on it starts no selection. */
export function linkElement(link: LinkInfo, k: number, follow: (page: number) => void, open: (uri: string) => void): HTMLElement {
  const a = boxElement(link.rect, k, 'link', 'link', link.page !== null ? `Go to page ${link.page + 1}` : (link.uri ?? ''));
  a.setAttribute('role', 'link');
  a.addEventListener('mousedown', (e) => e.stopPropagation());
  a.addEventListener('click', (e) => {
    e.preventDefault();
    if (link.page !== null) follow(link.page);
    else if (link.uri) open(link.uri);
  });
  return a;
}

/** A rectangle drawn over a page, in page points (top-left origin), with a class name that styles it. */
export interface PageMark {
  rect: Area;
  className: string;
  title?: string;
  testid?: string;
}

/**
 * The boxes over one page: its search hits (`current` the index of the hit
 * being shown, if on this page), the selection's rectangles and the tools' marks.
 */
export function markElements(
  k: number,
  hits: readonly SearchHit[],
  current: number | null,
  selection: readonly Area[],
  marks: readonly PageMark[],
): DocumentFragment {
  const frag = document.createDocumentFragment();
  for (const hit of hits) {
    for (const r of hit.rects) frag.append(boxElement(r, k, current === hit.index ? 'hit current' : 'hit', 'hit'));
  }
  for (const r of selection) frag.append(boxElement(r, k, 'sel', 'sel'));
  for (const m of marks) frag.append(boxElement(m.rect, k, m.className, m.testid, m.title));
  return frag;
}
