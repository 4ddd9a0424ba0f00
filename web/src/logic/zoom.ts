// Zoom levels and the limits the renderer sets.
import { CSS_PX_PER_PT } from './layout';

export const ZOOM_STEPS = [
  0.1, 0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4, 5, 6.4, 8, 10, 12.5, 16,
];
export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 16;
/** The renderer refuses scales above this many pixels per point. */
export const MAX_RENDER_SCALE = 256;

export function clampZoom(zoom: number, dpr = 1): number {
  const byScale = MAX_RENDER_SCALE / (CSS_PX_PER_PT * Math.max(dpr, 0.1));
  const max = Math.min(MAX_ZOOM, byScale);
  if (!Number.isFinite(zoom)) return 1;
  return Math.min(max, Math.max(MIN_ZOOM, zoom));
}

/** The next step above `zoom` (a zoom between steps goes to the next one up). */
export function zoomIn(zoom: number, dpr = 1): number {
  for (const s of ZOOM_STEPS) if (s > zoom * 1.001) return clampZoom(s, dpr);
  return clampZoom(MAX_ZOOM, dpr);
}

export function zoomOut(zoom: number, dpr = 1): number {
  for (let i = ZOOM_STEPS.length - 1; i >= 0; i--) if (ZOOM_STEPS[i] < zoom * 0.999) return clampZoom(ZOOM_STEPS[i], dpr);
  return clampZoom(MIN_ZOOM, dpr);
}

/** Ctrl+wheel: a smooth factor from the wheel delta (in pixels), clamped. */
export function wheelZoom(zoom: number, deltaY: number, dpr = 1): number {
  const d = Math.max(-200, Math.min(200, deltaY));
  return clampZoom(zoom * Math.exp(-d * 0.002), dpr);
}

export function formatZoom(zoom: number): string {
  return `${Math.round(zoom * 100)}%`;
}

/** Reads what a person typed in the zoom box ("150", "150%", "1.5x"); null when unreadable. */
export function parseZoom(text: string): number | null {
  const t = text.trim().toLowerCase();
  let m = /^(\d+(?:[.,]\d+)?)\s*%?$/.exec(t);
  if (m) return Number(m[1].replace(',', '.')) / 100;
  m = /^(\d+(?:[.,]\d+)?)\s*x$/.exec(t);
  if (m) return Number(m[1].replace(',', '.'));
  return null;
}
