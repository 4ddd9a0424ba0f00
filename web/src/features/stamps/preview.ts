// A small picture of one page in the stamp dialogs with the stamp drawn over
// it by the page itself, so a person sees where texts land and how a
// watermark sits before anything is written. The page image comes from the
// engine once per page; the stamp is redrawn on every change of the form.

import { api } from '../../api';
import { decodeRaw } from '../../logic/raw';
import { nextTicket } from '../../logic/scheduler';
import { h } from '../../ui/dom';
import type { DocView } from '../../ui/docview';
import { slotOrigin, watermarkOrigin, type FontFamily, type Slot } from './logic';

/** Draws over the page; the context is scaled so that one unit is one point of the displayed page. */
export type Painter = (ctx: CanvasRenderingContext2D, page: { width: number; height: number }) => void;

const WIDTH = 240;
const HEIGHT = 320;

const FAMILIES: Record<FontFamily, string> = {
  sans: '"Liberation Sans", Arial, "DejaVu Sans", sans-serif',
  serif: '"Liberation Serif", "Times New Roman", "DejaVu Serif", serif',
  mono: '"Liberation Mono", Consolas, "DejaVu Sans Mono", monospace',
};

export function cssFont(family: FontFamily, size: number): string {
  return `${size}px ${FAMILIES[family]}`;
}

export class StampPreview {
  readonly el: HTMLElement;
  private readonly canvas: HTMLCanvasElement;
  private readonly caption: HTMLElement;
  private page = -1;
  private image: ImageData | null = null;
  private painter: Painter | null = null;
  private loading = 0;
  private frame = 0;

  constructor(private readonly view: DocView) {
    this.canvas = h('canvas', { class: 'stamp-preview-canvas', 'data-testid': 'stamp-preview-canvas' });
    this.caption = h('div', { class: 'hint stamp-preview-caption', 'data-testid': 'stamp-preview-caption' });
    this.el = h('div', { class: 'stamp-preview' }, h('div', { class: 'stamp-preview-frame' }, this.canvas), this.caption);
  }

  /** Shows page `page` (0-based); its image is asked for once. */
  show(page: number): void {
    if (page === this.page) return;
    this.page = page;
    this.image = null;
    this.caption.textContent = `Preview of page ${page + 1}`;
    const [w, hgt] = this.size();
    const dpr = window.devicePixelRatio || 1;
    const scale = Math.min(WIDTH / w, HEIGHT / hgt) * dpr;
    const request = ++this.loading;
    api.render(this.view.id, page, scale, null, nextTicket(), 'visible').then(
      (data) => {
        if (request !== this.loading) return;
        const raw = decodeRaw(data);
        this.image = new ImageData(raw.pixels, raw.width, raw.height);
        this.redraw();
      },
      () => {
        // Without the page image the stamp is still drawn on white paper.
        if (request === this.loading) this.redraw();
      },
    );
    this.redraw();
  }

  /** Sets what is drawn over the page and redraws in the next frame. */
  paint(painter: Painter | null): void {
    this.painter = painter;
    if (!this.frame) {
      this.frame = requestAnimationFrame(() => {
        this.frame = 0;
        this.redraw();
      });
    }
  }

  private size(): [number, number] {
    return this.view.state.pageSizes[Math.max(0, this.page)] ?? [612, 792];
  }

  private redraw(): void {
    const [w, hgt] = this.size();
    const dpr = window.devicePixelRatio || 1;
    const k = Math.min(WIDTH / w, HEIGHT / hgt);
    const cw = Math.max(1, Math.round(w * k * dpr));
    const ch = Math.max(1, Math.round(hgt * k * dpr));
    if (this.canvas.width !== cw || this.canvas.height !== ch) {
      this.canvas.width = cw;
      this.canvas.height = ch;
      this.canvas.style.width = `${cw / dpr}px`;
      this.canvas.style.height = `${ch / dpr}px`;
    }
    const ctx = this.canvas.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, cw, ch);
    if (this.image) ctx.putImageData(this.image, 0, 0);
    if (!this.painter) return;
    ctx.save();
    ctx.scale(cw / w, ch / hgt);
    try {
      this.painter(ctx, { width: w, height: hgt });
    } finally {
      ctx.restore();
    }
  }
}

/** Texts in their slots, as a header, page number or Bates number lays them out. */
export function paintSlotTexts(
  items: { slot: Slot; text: string }[],
  style: { font: FontFamily; size: number; color: string; margin: number },
): Painter {
  return (ctx, page) => {
    ctx.font = cssFont(style.font, style.size);
    ctx.fillStyle = style.color;
    ctx.textBaseline = 'alphabetic';
    for (const { slot, text } of items) {
      if (!text.trim()) continue;
      const m = ctx.measureText(text);
      const ascent = m.fontBoundingBoxAscent || style.size * 0.9;
      const descent = -(m.fontBoundingBoxDescent || style.size * 0.22);
      const at = slotOrigin(slot, page, style.margin, m.width, ascent, descent);
      ctx.fillText(text, at.x, at.y);
    }
  };
}

export interface WatermarkLook {
  text: string | null;
  font: FontFamily;
  size: number;
  color: string;
  /** 0 to 1. */
  opacity: number;
  rotation: number;
  /** An image as a box of this fraction of the page width (the picture itself is not read). */
  imageScale: number | null;
  behind: boolean;
}

export function paintWatermark(look: WatermarkLook): Painter {
  return (ctx, page) => {
    // Behind the content: darkening blends keep the page's ink on top.
    if (look.behind) ctx.globalCompositeOperation = 'multiply';
    const turn = (x: number, y: number) => {
      ctx.translate(x, y);
      ctx.rotate((-look.rotation * Math.PI) / 180);
    };
    if (look.imageScale !== null) {
      const w = Math.max(page.width * look.imageScale, 1);
      const hgt = w * 0.75;
      const o = watermarkOrigin(page, w, hgt, look.rotation);
      ctx.save();
      turn(o.x, o.y);
      ctx.globalAlpha = look.text === null ? Math.max(0, Math.min(1, look.opacity)) : 1;
      ctx.fillStyle = 'rgba(47, 91, 234, 0.18)';
      ctx.strokeStyle = '#2f5bea';
      ctx.lineWidth = page.width / 200;
      ctx.setLineDash([page.width / 60, page.width / 90]);
      ctx.fillRect(0, -hgt, w, hgt);
      ctx.strokeRect(0, -hgt, w, hgt);
      ctx.restore();
    }
    if (look.text) {
      ctx.save();
      ctx.font = cssFont(look.font, look.size);
      ctx.fillStyle = look.color;
      ctx.globalAlpha = Math.max(0, Math.min(1, look.opacity));
      const m = ctx.measureText(look.text);
      const cap = ctx.measureText('H').actualBoundingBoxAscent || look.size * 0.7;
      const o = watermarkOrigin(page, m.width, cap, look.rotation);
      turn(o.x, o.y);
      ctx.fillText(look.text, 0, 0);
      ctx.restore();
    }
  };
}

/** A flat colour beneath the page's content. */
export function paintBackground(color: string): Painter {
  return (ctx, page) => {
    ctx.globalCompositeOperation = 'multiply';
    ctx.fillStyle = color;
    ctx.fillRect(0, 0, page.width, page.height);
  };
}
