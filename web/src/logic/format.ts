// Small texts for display: sizes, dates, history labels, page sizes.

export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n < 0) return '';
  if (n < 1024) return `${n} bytes`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = n / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${units[i]}`;
}

/**
 * Reads a PDF date text (D:YYYYMMDDHHmmSSOHH'mm) into a Date; null when it
 * is not one. Missing trailing parts default as the PDF format says.
 */
export function parsePdfDate(text: string | null): Date | null {
  if (!text) return null;
  const m = /^(?:D:)?(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\d{2})?\s*(?:([Zz+-])\s*(\d{2})?'?\s*(\d{2})?'?)?/.exec(text.trim());
  if (!m) return null;
  const [, y, mo = '01', d = '01', h = '00', mi = '00', s = '00', tz, tzh = '00', tzm = '00'] = m;
  const month = Number(mo);
  const day = Number(d);
  if (month < 1 || month > 12 || day < 1 || day > 31 || Number(h) > 23 || Number(mi) > 59 || Number(s) > 59) return null;
  let utc = Date.UTC(Number(y), month - 1, day, Number(h), Number(mi), Number(s));
  if (tz === '+' || tz === '-') {
    const offset = (Number(tzh) * 60 + Number(tzm)) * 60_000;
    utc += tz === '+' ? -offset : offset;
  } else if (!tz) {
    // No zone: local time, as most producers mean it.
    return new Date(Number(y), month - 1, day, Number(h), Number(mi), Number(s));
  }
  return new Date(utc);
}

export function formatPdfDate(text: string | null): string {
  const d = parsePdfDate(text);
  if (!d) return text ?? '';
  return d.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

const LABELS: Record<string, string> = {
  rotate_pages: 'Rotate pages',
  delete_pages: 'Delete pages',
  reorder_pages: 'Move pages',
  duplicate_pages: 'Duplicate pages',
  insert_blank_page: 'Insert blank page',
  insert_pages: 'Insert files',
  crop_pages: 'Crop pages',
  resize_pages: 'Resize pages',
  ocr: 'Recognise text',
  add_header_footer: 'Add header and footer',
  add_bates: 'Add Bates numbers',
  flatten_all: 'Flatten form and comments',
  optimize: 'Reduce file size',
  security: 'Change security',
  sanitize: 'Remove hidden information',
  redact: 'Apply redactions',
  whiteout: 'White out',
};

/** "rotate_pages" -> "Rotate pages"; unknown labels are spelled out the same way. */
export function historyLabel(label: string | null): string {
  if (!label) return '';
  const known = LABELS[label];
  if (known) return known;
  const words = label.replace(/_/g, ' ').trim();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function formatOpenedAt(seconds: number, now = Date.now()): string {
  if (!seconds) return '';
  const d = new Date(seconds * 1000);
  const diff = now - d.getTime();
  const day = 86_400_000;
  if (diff >= 0 && diff < day && new Date(now).getDate() === d.getDate()) {
    return `Today, ${d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })}`;
  }
  if (diff >= 0 && diff < 2 * day) return 'Yesterday';
  return d.toLocaleDateString(undefined, { dateStyle: 'medium' });
}

/** The folder part of a path (either separator), or '' when there is none. */
export function dirName(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return i > 0 ? path.slice(0, i) : i === 0 ? path.slice(0, 1) : '';
}

export function baseName(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(i + 1);
}

export function hasPdfExtension(path: string): boolean {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return false;
  return name.slice(dot + 1).toLowerCase() === 'pdf';
}

/** Adds ".pdf" to a chosen save path that lacks it. */
export function ensurePdfExtension(path: string): string {
  return hasPdfExtension(path) ? path : `${path}.pdf`;
}

export function stripPdfExtension(name: string): string {
  return name.replace(/\.pdf$/i, '');
}
