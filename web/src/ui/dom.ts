// A tiny element builder: enough to keep the DOM code readable without a framework.
// Elements the end-to-end tests reach carry `data-testid` (one or more ids,
// space-separated), so that a class renamed for styling breaks no test.

type Child = Node | string | number | null | undefined | false;
type Props = Record<string, unknown> & {
  class?: string;
  style?: Partial<CSSStyleDeclaration> | string;
  dataset?: Record<string, string>;
};

export function h<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: Props | null = null,
  ...children: (Child | Child[])[]
): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  if (props) {
    for (const [k, v] of Object.entries(props)) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') el.className = String(v);
      else if (k === 'style') {
        if (typeof v === 'string') el.setAttribute('style', v);
        else Object.assign(el.style, v);
      } else if (k === 'dataset') Object.assign(el.dataset, v as Record<string, string>);
      else if (k.startsWith('on') && typeof v === 'function') {
        el.addEventListener(k.slice(2).toLowerCase(), v as EventListener);
      } else if (k in el && typeof v !== 'string') {
        (el as unknown as Record<string, unknown>)[k] = v;
      } else if (v === true) el.setAttribute(k, '');
      else el.setAttribute(k, String(v));
    }
  }
  append(el, children);
  return el;
}

function append(el: Element, children: (Child | Child[])[]): void {
  for (const c of children) {
    if (Array.isArray(c)) append(el, c);
    else if (c === null || c === undefined || c === false) continue;
    else el.append(c instanceof Node ? c : String(c));
  }
}

export function clear(el: Element): void {
  while (el.firstChild) el.removeChild(el.firstChild);
}

const SVG_NS = 'http://www.w3.org/2000/svg';

/** An inline SVG icon drawn from path data on a 24-unit grid, stroked in the current colour. */
export function svgIcon(paths: string, className = 'icon'): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', className);
  svg.setAttribute('aria-hidden', 'true');
  for (const d of paths.split('|')) {
    const p = document.createElementNS(SVG_NS, 'path');
    p.setAttribute('d', d);
    svg.append(p);
  }
  return svg;
}

export function button(
  label: string,
  onClick: (e: MouseEvent) => void,
  opts: { icon?: string; title?: string; class?: string; disabled?: boolean; testid?: string } = {},
): HTMLButtonElement {
  const b = h('button', {
    type: 'button',
    class: opts.class ?? (opts.icon && !label ? 'icon-btn' : 'btn'),
    title: opts.title ?? (label || undefined),
    'aria-label': opts.title ?? label,
    disabled: opts.disabled,
    'data-testid': opts.testid,
  });
  if (opts.icon) b.append(svgIcon(opts.icon));
  if (label) b.append(h('span', null, label));
  b.addEventListener('click', onClick);
  return b;
}

export function debounce<A extends unknown[]>(fn: (...args: A) => void, ms: number): ((...args: A) => void) & { cancel(): void } {
  let t: ReturnType<typeof setTimeout> | null = null;
  const f = (...args: A) => {
    if (t) clearTimeout(t);
    t = setTimeout(() => {
      t = null;
      fn(...args);
    }, ms);
  };
  f.cancel = () => {
    if (t) clearTimeout(t);
    t = null;
  };
  return f;
}

export function isMac(): boolean {
  return /Mac/.test(navigator.platform);
}

/**
 * Follows the mouse over the whole document until its button is let go;
 * `capture`, ahead of the handlers of the elements under it.
 */
export function followMouse(move: (ev: MouseEvent) => void, up?: (ev: MouseEvent) => void, capture = false): void {
  const end = (ev: MouseEvent) => {
    document.removeEventListener('mousemove', move, capture);
    document.removeEventListener('mouseup', end, capture);
    up?.(ev);
  };
  document.addEventListener('mousemove', move, capture);
  document.addEventListener('mouseup', end, capture);
}
