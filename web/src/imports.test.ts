// The front end's modules must depend on each other without loops:
// a loop makes the load order decide which module sees the other half-built,
// and it means two modules are really one concern split in the wrong place.
// Type-only imports count too, since they tie the modules' designs together.

import { describe, expect, it } from 'vitest';

const IMPORT = /(?:^|[\s;])(?:import|export)\s+(?:type\s+)?(?:[\w*\s{},$]*?\s+from\s+)?['"](\.{1,2}\/[^'"]+)['"]|\bimport\(\s*['"](\.{1,2}\/[^'"]+)['"]\s*\)/g;

/** Joins a relative specifier to the importing module's path (both "./"-rooted, with "/"). */
function resolve(from: string, spec: string): string {
  const parts = from.split('/').slice(0, -1);
  for (const part of spec.split('/')) {
    if (part === '..') parts.pop();
    else if (part !== '.') parts.push(part);
  }
  const path = parts.join('/');
  return /\.[a-z]+$/.test(path) ? path : `${path}.ts`;
}

/** The modules `path` imports or re-exports from, by relative path; style sheets and packages left out. */
function moduleImports(path: string, text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(IMPORT)) {
    const target = resolve(path, m[1] ?? m[2]);
    if (target.endsWith('.ts') && !out.includes(target)) out.push(target);
  }
  return out;
}

/** Every group of modules that reach each other through imports (Tarjan's strongly connected components). */
function importCycles(graph: Record<string, string[]>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const cycles: string[][] = [];
  const visit = (v: string): void => {
    index.set(v, index.size);
    low.set(v, index.get(v)!);
    stack.push(v);
    onStack.add(v);
    for (const w of graph[v] ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v)!, index.get(w)!));
      }
    }
    if (low.get(v) !== index.get(v)) return;
    const group: string[] = [];
    let w: string;
    do {
      w = stack.pop()!;
      onStack.delete(w);
      group.push(w);
    } while (w !== v);
    if (group.length > 1 || (graph[v] ?? []).includes(v)) cycles.push(group.sort());
  };
  for (const v of Object.keys(graph).sort()) if (!index.has(v)) visit(v);
  return cycles;
}

const sources = import.meta.glob<string>(['./**/*.ts', '!./**/*.test.ts'], { query: '?raw', import: 'default', eager: true });

describe('module imports', () => {
  it('reads relative imports and re-exports, type-only ones too', () => {
    const text = [
      "import { a } from './a';",
      "import type { B } from '../b';",
      'import {',
      '  c,',
      "} from './c';",
      "export type { D } from './d';",
      "import './side-effect.css';",
      "import { vi } from 'vitest';",
      "const lazy = await import('./lazy');",
    ].join('\n');
    expect(moduleImports('./ui/x.ts', text)).toEqual(['./ui/a.ts', './b.ts', './ui/c.ts', './ui/d.ts', './ui/lazy.ts']);
  });

  it('finds a loop and leaves a chain alone', () => {
    expect(importCycles({ a: ['b'], b: ['c'], c: ['a'], d: ['a'] })).toEqual([['a', 'b', 'c']]);
    expect(importCycles({ a: ['b'], b: ['c'], c: [] })).toEqual([]);
  });

  it('has no loops among the front end’s modules', () => {
    const graph: Record<string, string[]> = {};
    for (const [path, text] of Object.entries(sources)) graph[path] = moduleImports(path, text).filter((p) => p in sources);
    expect(Object.keys(graph).length).toBeGreaterThan(50);
    expect(importCycles(graph)).toEqual([]);
  });
});
