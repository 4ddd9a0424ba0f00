// Draws the theme icons (16 topics, light and dark, a still PNG and an
// animated GIF of each) into src/assets/icons/. The outputs are committed;
// run this again only to change the drawings:  node tools/make-icons.mjs
import { deflateSync } from 'node:zlib';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const SIZE = 64;
const SS = 4; // samples per pixel edge
const FRAMES = 12;
const OUT = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'assets', 'icons');

const THEMES = {
  light: { main: [47, 91, 234], soft: [176, 196, 255], ink: [59, 66, 82], paper: [255, 255, 255], accent: [240, 160, 40], matte: [246, 247, 249] },
  dark: { main: [122, 162, 255], soft: [53, 70, 122], ink: [216, 222, 233], paper: [44, 48, 58], accent: [255, 190, 90], matte: [31, 33, 38] },
};

// ---- shapes: each is { test(x, y) -> bool, color } -------------------------
const rrect = (x, y, w, h, r, color) => ({
  color,
  test(px, py) {
    if (px < x || py < y || px > x + w || py > y + h) return false;
    const cx = Math.min(Math.max(px, x + r), x + w - r);
    const cy = Math.min(Math.max(py, y + r), y + h - r);
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r;
  },
});
const ring = (shape, inner) => ({ color: shape.color, test: (x, y) => shape.test(x, y) && !inner.test(x, y) });
const circle = (cx, cy, r, color) => ({ color, test: (x, y) => (x - cx) ** 2 + (y - cy) ** 2 <= r * r });
const line = (x0, y0, x1, y1, w, color) => ({
  color,
  test(px, py) {
    const dx = x1 - x0, dy = y1 - y0;
    const len2 = dx * dx + dy * dy || 1;
    const t = Math.max(0, Math.min(1, ((px - x0) * dx + (py - y0) * dy) / len2));
    return (px - (x0 + t * dx)) ** 2 + (py - (y0 + t * dy)) ** 2 <= (w / 2) ** 2;
  },
});
const poly = (pts, color) => ({
  color,
  test(px, py) {
    let inside = false;
    for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
      const [xi, yi] = pts[i], [xj, yj] = pts[j];
      if (yi > py !== yj > py && px < ((xj - xi) * (py - yi)) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
  },
});
const clip = (shape, box) => ({ color: shape.color, test: (x, y) => box.test(x, y) && shape.test(x, y) });
const rot = (shape, cx, cy, a) => ({
  color: shape.color,
  test(x, y) {
    const c = Math.cos(-a), s = Math.sin(-a);
    return shape.test(cx + (x - cx) * c - (y - cy) * s, cy + (x - cx) * s + (y - cy) * c);
  },
});
const star = (cx, cy, r, color) => {
  const pts = [];
  for (let i = 0; i < 10; i++) {
    const a = -Math.PI / 2 + (i * Math.PI) / 5;
    const rr = i % 2 ? r * 0.45 : r;
    pts.push([cx + rr * Math.cos(a), cy + rr * Math.sin(a)]);
  }
  return poly(pts, color);
};
const wave = (t) => Math.sin(t * Math.PI * 2);

// ---- drawings: (palette, t in [0, 1)) -> shapes, painted in order --------------
const DRAW = {
  analytics: (p, t) => [
    rrect(8, 52, 48, 4, 2, p.ink),
    rrect(12, 36 - 6 * wave(t), 10, 16 + 6 * wave(t), 2, p.soft),
    rrect(27, 22 - 6 * wave(t + 0.33), 10, 30 + 6 * wave(t + 0.33), 2, p.main),
    rrect(42, 30 - 6 * wave(t + 0.66), 10, 22 + 6 * wave(t + 0.66), 2, p.soft),
  ],
  calendar: (p, t) => {
    const day = Math.floor(t * 6);
    const shapes = [rrect(8, 12, 48, 44, 6, p.main), rrect(12, 24, 40, 28, 3, p.paper), line(22, 8, 22, 16, 4, p.ink), line(42, 8, 42, 16, 4, p.ink)];
    for (let i = 0; i < 6; i++) {
      const x = 18 + (i % 3) * 12, y = 31 + Math.floor(i / 3) * 12;
      shapes.push(rrect(x - 4, y - 4, 8, 8, 2, i === day ? p.accent : p.soft));
    }
    return shapes;
  },
  deploy: (p, t) => {
    const dy = -4 * wave(t);
    const body = rot(rrect(24, 8 + dy, 16, 36, 8, p.main), 32, 30, 0);
    return [
      poly([[32 - 5, 46 + dy], [32 + 5, 46 + dy], [32, 56 + dy + 4 * Math.abs(wave(t * 2))]], p.accent),
      poly([[24, 30 + dy], [16, 44 + dy], [24, 42 + dy]], p.soft),
      poly([[40, 30 + dy], [48, 44 + dy], [40, 42 + dy]], p.soft),
      body,
      circle(32, 22 + dy, 4, p.paper),
    ];
  },
  document: (p, t) => {
    const lines = Math.floor(t * 5) + 1;
    const shapes = [poly([[14, 6], [40, 6], [50, 16], [50, 58], [14, 58]], p.main), poly([[16, 9], [39, 9], [47, 17], [47, 55], [16, 55]], p.paper), poly([[38, 6], [50, 18], [38, 18]], p.soft)];
    for (let i = 0; i < Math.min(lines, 4); i++) shapes.push(rrect(20, 24 + i * 7, i === 3 ? 14 : 22, 3, 1.5, p.ink));
    return shapes;
  },
  favorites: (p, t) => [star(32, 33, 22 + 3 * wave(t), p.accent), star(32, 34, 10 + 1.5 * wave(t), p.paper)],
  files: (p, t) => [
    rrect(8, 14, 20, 10, 3, p.main),
    rrect(14, 6 + 6 * (1 - Math.abs(wave(t / 2))), 36, 30, 2, p.paper),
    rrect(8, 20, 48, 34, 4, p.main),
    rrect(8, 26, 48, 28, 4, p.soft),
  ],
  inbox: (p, t) => {
    const y = -12 + ((t * 40) % 40);
    return [
      clip(rrect(20, y, 24, 16, 2, p.paper), rrect(0, 0, 64, 40, 0, p.ink)),
      clip(line(24, y + 5, 40, y + 5, 2, p.soft), rrect(0, 0, 64, 40, 0, p.ink)),
      poly([[8, 36], [20, 36], [24, 44], [40, 44], [44, 36], [56, 36], [56, 54], [8, 54]], p.main),
      line(12, 30, 18, 14, 4, p.ink),
      line(52, 30, 46, 14, 4, p.ink),
    ];
  },
  links: (p, t) => {
    const d = 3 * wave(t);
    return [
      rot(ring(rrect(6 - d, 22, 30, 20, 10, p.main), rrect(12 - d, 27, 18, 10, 5, p.main)), 21 - d, 32, -0.5),
      rot(ring(rrect(28 + d, 22, 30, 20, 10, p.soft), rrect(34 + d, 27, 18, 10, 5, p.soft)), 43 + d, 32, -0.5),
    ];
  },
  media: (p, t) => [
    rrect(6, 12, 52, 40, 5, p.main),
    rrect(10, 16, 44, 32, 3, p.paper),
    circle(22 + 16 * t, 26 - 4 * Math.sin(Math.PI * t), 5, p.accent),
    poly([[10, 48], [24, 30], [34, 42], [42, 34], [54, 48]], p.soft),
  ],
  notifications: (p, t) => {
    const a = 0.25 * wave(t);
    return [
      rot(poly([[20, 44], [20, 28], [24, 18], [32, 14], [40, 18], [44, 28], [44, 44], [50, 48], [14, 48]], p.main), 32, 10, a),
      rot(circle(32, 52, 5, p.accent), 32, 10, a * 1.4),
      circle(32, 10, 3, p.main),
    ];
  },
  payments: (p, t) => [
    rrect(6, 14, 52, 36, 6, p.main),
    rrect(6, 22, 52, 7, 0, p.ink),
    rrect(12, 36, 16, 6, 2, p.paper),
    clip(line(-10 + 80 * t, 10, 6 + 80 * t, 54, 6, p.soft), rrect(6, 14, 52, 36, 6, p.main)),
  ],
  people: (p, t) => [
    circle(22, 22 + 1.5 * wave(t), 8, p.soft),
    rrect(8, 34 + 1.5 * wave(t), 28, 20, 10, p.soft),
    circle(40, 20 - 1.5 * wave(t), 9, p.main),
    rrect(25, 33 - 1.5 * wave(t), 32, 22, 11, p.main),
  ],
  projects: (p, t) => {
    const k = Math.floor(t * 3);
    const shapes = [rrect(6, 8, 52, 48, 6, p.soft)];
    for (let c = 0; c < 3; c++) shapes.push(rrect(10 + c * 16, 12, 12, 40, 3, p.paper));
    for (let c = 0; c < 3; c++) shapes.push(rrect(11 + c * 16, 14 + ((c + k) % 3) * 12, 10, 9, 2, c === k ? p.accent : p.main));
    return shapes;
  },
  search: (p, t) => {
    const a = t * Math.PI * 2;
    const cx = 27 + 3 * Math.cos(a), cy = 27 + 3 * Math.sin(a);
    return [line(cx + 10, cy + 10, cx + 24, cy + 24, 8, p.ink), ring(circle(cx, cy, 16, p.main), circle(cx, cy, 10, p.main)), circle(cx, cy, 10, p.soft)];
  },
  tasks: (p, t) => {
    const n = Math.floor(t * 4);
    const shapes = [rrect(10, 6, 44, 52, 6, p.main), rrect(14, 10, 36, 44, 3, p.paper)];
    for (let i = 0; i < 3; i++) {
      shapes.push(rrect(18, 16 + i * 12, 8, 8, 2, p.soft));
      shapes.push(rrect(30, 18 + i * 12, 16, 4, 2, p.ink));
      if (i < n) shapes.push(line(19, 20 + i * 12, 22, 23 + i * 12, 2.5, p.main), line(22, 23 + i * 12, 27, 15 + i * 12, 2.5, p.main));
    }
    return shapes;
  },
  trash: (p, t) => {
    const lift = 5 * Math.max(0, wave(t));
    return [
      poly([[16, 22], [48, 22], [45, 58], [19, 58]], p.main),
      line(26, 28, 27, 52, 3, p.soft),
      line(38, 28, 37, 52, 3, p.soft),
      rot(rrect(10, 14 - lift, 44, 6, 3, p.ink), 54, 17, -0.25 * lift / 5),
      rot(rrect(26, 8 - lift, 12, 8, 3, p.ink), 54, 17, -0.25 * lift / 5),
    ];
  },
};

function rasterise(shapes) {
  const px = new Float64Array(SIZE * SIZE * 4); // premultiplied rgba 0..1
  const n = SS * SS;
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < SS; sy++) {
        for (let sx = 0; sx < SS; sx++) {
          const fx = x + (sx + 0.5) / SS, fy = y + (sy + 0.5) / SS;
          let cr = 0, cg = 0, cb = 0, ca = 0;
          for (const s of shapes) {
            if (s.test(fx, fy)) {
              cr = s.color[0] / 255; cg = s.color[1] / 255; cb = s.color[2] / 255; ca = 1;
            }
          }
          r += cr; g += cg; b += cb; a += ca;
        }
      }
      const i = (y * SIZE + x) * 4;
      px[i] = r / n; px[i + 1] = g / n; px[i + 2] = b / n; px[i + 3] = a / n;
    }
  }
  return px;
}

// ---- PNG -------------------------------------------------------------------
const CRC = new Int32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});
function crc32(buf) {
  let c = -1;
  for (const b of buf) c = CRC[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
function png(px) {
  const raw = Buffer.alloc(SIZE * (SIZE * 4 + 1));
  for (let y = 0; y < SIZE; y++) {
    raw[y * (SIZE * 4 + 1)] = 0;
    for (let x = 0; x < SIZE; x++) {
      const i = (y * SIZE + x) * 4, o = y * (SIZE * 4 + 1) + 1 + x * 4, a = px[i + 3];
      raw[o] = a ? Math.round((px[i] / a) * 255) : 0;
      raw[o + 1] = a ? Math.round((px[i + 1] / a) * 255) : 0;
      raw[o + 2] = a ? Math.round((px[i + 2] / a) * 255) : 0;
      raw[o + 3] = Math.round(a * 255);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(SIZE, 0);
  ihdr.writeUInt32BE(SIZE, 4);
  ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

// ---- GIF -------------------------------------------------------------------
// GIF has one-bit transparency, so edges are blended over the theme's surface colour.
function flatten(px, matte) {
  const out = new Array(SIZE * SIZE);
  for (let i = 0; i < SIZE * SIZE; i++) {
    const a = px[i * 4 + 3];
    if (a < 0.2) { out[i] = null; continue; }
    out[i] = [0, 1, 2].map((c) => Math.round((px[i * 4 + c] + (1 - a) * (matte[c] / 255)) * 255));
  }
  return out;
}
function palette(frames) {
  for (const bits of [8, 6, 5, 4, 3]) {
    const q = (v) => (bits === 8 ? v : (v >> (8 - bits)) * (255 / ((1 << bits) - 1)) | 0);
    const map = new Map();
    for (const f of frames) for (const c of f) if (c) {
      const key = `${q(c[0])},${q(c[1])},${q(c[2])}`;
      if (!map.has(key)) map.set(key, map.size + 1);
    }
    if (map.size <= 255) return { map, q };
  }
  throw new Error('too many colours');
}
function lzw(indices, minCode) {
  const clear = 1 << minCode, end = clear + 1;
  let size = minCode + 1, next = end + 1;
  let dict = new Map();
  const bytes = [];
  let cur = 0, nbits = 0;
  const emit = (code) => {
    cur |= code << nbits; nbits += size;
    while (nbits >= 8) { bytes.push(cur & 255); cur >>>= 8; nbits -= 8; }
  };
  emit(clear);
  let prefix = indices[0];
  for (let i = 1; i < indices.length; i++) {
    const k = indices[i], key = prefix * 256 + k;
    if (dict.has(key)) { prefix = dict.get(key); continue; }
    emit(prefix);
    if (next < 4096) {
      dict.set(key, next++);
      if (next > 1 << size && size < 12) size++;
    } else {
      emit(clear);
      dict = new Map(); size = minCode + 1; next = end + 1;
    }
    prefix = k;
  }
  emit(prefix);
  emit(end);
  if (nbits) bytes.push(cur & 255);
  const out = [];
  for (let i = 0; i < bytes.length; i += 255) {
    const part = bytes.slice(i, i + 255);
    out.push(part.length, ...part);
  }
  out.push(0);
  return out;
}
function gif(frames, matte) {
  const flat = frames.map((f) => flatten(f, matte));
  const { map, q } = palette(flat);
  const table = Buffer.alloc(256 * 3);
  for (const [key, idx] of map) key.split(',').forEach((v, c) => (table[idx * 3 + c] = Number(v)));
  const out = [Buffer.from('GIF89a', 'ascii')];
  const lsd = Buffer.alloc(7);
  lsd.writeUInt16LE(SIZE, 0); lsd.writeUInt16LE(SIZE, 2); lsd[4] = 0xf7; lsd[5] = 0; lsd[6] = 0;
  out.push(lsd, table);
  out.push(Buffer.from([0x21, 0xff, 0x0b, ...Buffer.from('NETSCAPE2.0'), 3, 1, 0, 0, 0]));
  for (const f of flat) {
    out.push(Buffer.from([0x21, 0xf9, 4, 0x09, 10, 0, 0, 0])); // dispose to background, transparent index 0, 0.1 s
    const desc = Buffer.alloc(10);
    desc[0] = 0x2c; desc.writeUInt16LE(SIZE, 5); desc.writeUInt16LE(SIZE, 7); desc[9] = 0;
    out.push(desc, Buffer.from([8]));
    const idx = f.map((c) => (c ? map.get(`${q(c[0])},${q(c[1])},${q(c[2])}`) : 0));
    out.push(Buffer.from(lzw(idx, 8)));
  }
  out.push(Buffer.from([0x3b]));
  return Buffer.concat(out);
}

mkdirSync(OUT, { recursive: true });
for (const [topic, draw] of Object.entries(DRAW)) {
  for (const [theme, p] of Object.entries(THEMES)) {
    writeFileSync(join(OUT, `${topic}-${theme}.png`), png(rasterise(draw(p, 0))));
    const frames = [];
    for (let f = 0; f < FRAMES; f++) frames.push(rasterise(draw(p, f / FRAMES)));
    writeFileSync(join(OUT, `${topic}-${theme}.gif`), gif(frames, p.matte));
  }
  process.stdout.write(`${topic} `);
}
process.stdout.write('\n');
