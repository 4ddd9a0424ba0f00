// Common paper sizes and the units people type sizes in.

export interface Paper {
  name: string;
  /** Portrait size in points. */
  width: number;
  height: number;
}

const MM = 72 / 25.4;

export const PAPERS: Paper[] = [
  { name: 'A3', width: 297 * MM, height: 420 * MM },
  { name: 'A4', width: 210 * MM, height: 297 * MM },
  { name: 'A5', width: 148 * MM, height: 210 * MM },
  { name: 'A6', width: 105 * MM, height: 148 * MM },
  { name: 'B4', width: 250 * MM, height: 353 * MM },
  { name: 'B5', width: 176 * MM, height: 250 * MM },
  { name: 'Letter', width: 612, height: 792 },
  { name: 'Legal', width: 612, height: 1008 },
  { name: 'Tabloid', width: 792, height: 1224 },
  { name: 'Executive', width: 522, height: 756 },
];

export type Unit = 'mm' | 'in' | 'pt';

export const UNIT_PT: Record<Unit, number> = { mm: MM, in: 72, pt: 1 };

export function toPoints(value: number, unit: Unit): number {
  return value * UNIT_PT[unit];
}

export function fromPoints(points: number, unit: Unit): number {
  return points / UNIT_PT[unit];
}

/** Rounds a converted value for an input box: whole points, 0.1 mm, 0.01 in. */
export function roundForUnit(value: number, unit: Unit): number {
  const f = unit === 'pt' ? 1 : unit === 'mm' ? 10 : 100;
  return Math.round(value * f) / f;
}

export type Orientation = 'portrait' | 'landscape';

export function paperSize(p: Paper, o: Orientation): [number, number] {
  return o === 'portrait' ? [p.width, p.height] : [p.height, p.width];
}

/** The paper a size matches within 2 points either way round, with its orientation; null when none does. */
export function matchPaper(width: number, height: number): { paper: Paper; orientation: Orientation } | null {
  for (const paper of PAPERS) {
    if (Math.abs(paper.width - width) <= 2 && Math.abs(paper.height - height) <= 2) return { paper, orientation: 'portrait' };
    if (Math.abs(paper.height - width) <= 2 && Math.abs(paper.width - height) <= 2) return { paper, orientation: 'landscape' };
  }
  return null;
}

export const MIN_PAGE_PT = 36;
export const MAX_PAGE_PT = 14400;

export function validPageSize(width: number, height: number): boolean {
  return [width, height].every((v) => Number.isFinite(v) && v >= MIN_PAGE_PT && v <= MAX_PAGE_PT);
}

/** "210 × 297 mm (A4)" */
export function describeSize(width: number, height: number): string {
  const mm = (v: number) => Math.round(v / MM);
  const m = matchPaper(width, height);
  const base = `${mm(width)} × ${mm(height)} mm`;
  return m ? `${base} (${m.paper.name}${m.orientation === 'landscape' ? ', landscape' : ''})` : base;
}
