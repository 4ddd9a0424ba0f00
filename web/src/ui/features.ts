// The hook through which the editing tools join the window. Each tool lives in
// a folder of its own under src/features/ and registers itself here when the
// page loads; the window asks the registry for menu items, start-screen
// actions and page context-menu items, so no tool has to touch the window's code.

import { api, type Area, type DocState } from '../api';
import { invoke } from '../bridge';
import { followJob, type FollowedJob } from '../logic/jobs';
import type { DocView } from './docview';
import type { MenuItem } from './menu';
import type { Editor } from './editor';
import { progressPanel, showError, toast } from './overlay';
import type { Topic } from './theme-icons';
import type { PageMark } from './viewer';

export interface ToolContext {
  editor: Editor;
  /** The document shown, if any. */
  view: DocView | null;
}

/** Where a right click on a page landed, in the page's points (top-left origin). */
export interface PagePoint {
  page: number;
  x: number;
  y: number;
}

export interface StartAction {
  label: string;
  hint: string;
  topic: Topic;
  run(ctx: ToolContext): void;
}

export interface Feature {
  id: string;
  /** The heading of the tool's items in the Tools menu. */
  title?: string;
  /** Place among the tools, lowest first (registration order among equals). */
  order?: number;
  /** Items of the Tools menu; `view` is never null there. */
  tools?(ctx: ToolContext & { view: DocView }): MenuItem[];
  /** Items of the page context menu. */
  pageMenu?(ctx: ToolContext & { view: DocView }, at: PagePoint): MenuItem[];
  /** Actions on the start screen, which need no open document. */
  start?: StartAction[];
  /**
   * Ctrl shortcuts (without Shift or Alt) on the document shown, by lower-case
   * key; the window's own shortcuts come first.
   */
  shortcuts?: Record<string, (ctx: ToolContext & { view: DocView }) => void>;
  /** Called once when a document has opened in a tab. */
  opened?(ctx: ToolContext & { view: DocView }): void;
  /**
   * Rectangles to draw over a page, in page points (top-left origin), each
   * with a class name styled by the feature. Call `view.viewer.drawMarks()`
   * when they change.
   */
  pageMarks?(view: DocView, page: number): PageMark[];
  /**
   * A left press on a page (points, top-left origin) before the page view
   * starts a text selection; true when the tool took it (a form field
   * edited in place, a note opened).
   */
  pagePress?(ctx: ToolContext & { view: DocView }, at: PagePoint, e: MouseEvent): boolean;
  /**
   * Resolves once what the person did on the document shown with this tool
   * is in the document (values typed on the page still being written): a
   * save or a close waits for it.
   */
  settle?(view: DocView): Promise<unknown>;
}

/** Tools-menu items that each open a tool on the shown document. */
export function toolItems(
  entries: [label: string, open: (editor: Editor, view: DocView) => unknown][],
): NonNullable<Feature['tools']> {
  return ({ editor, view }) => entries.map(([label, open]) => ({ label, run: () => void open(editor, view) }));
}

const registry: Feature[] = [];

export function registerFeature(feature: Feature): void {
  const at = registry.findIndex((f) => f.id === feature.id);
  if (at >= 0) registry[at] = feature;
  else registry.push(feature);
}

export function features(): readonly Feature[] {
  return registry
    .map((f, i) => ({ f, i }))
    .sort((a, b) => (a.f.order ?? 100) - (b.f.order ?? 100) || a.i - b.i)
    .map(({ f }) => f);
}

/** Waits until every tool's work on the document has reached the engine; a tool's failure is its own to report. */
export async function settleFeatures(view: DocView): Promise<void> {
  for (const f of registry) await f.settle?.(view).catch(() => undefined);
}

/** Every feature's marks for a page; a failing feature draws nothing. */
export function featureMarks(view: DocView, page: number): PageMark[] {
  const out: PageMark[] = [];
  for (const f of registry) {
    try {
      out.push(...(f.pageMarks?.(view, page) ?? []));
    } catch {
      // A tool's drawing never stops the page from showing.
    }
  }
  return out;
}

/** Menu items of every feature: each group under its heading, or after a separator when it has none. */
export function collectItems(groups: { title?: string; items: MenuItem[] }[]): MenuItem[] {
  const out: MenuItem[] = [];
  for (const { title, items } of groups) {
    if (!items.length) continue;
    if (title) out.push({ heading: true, label: title });
    else if (out.length) out.push({ separator: true, label: '' });
    out.push(...items);
  }
  return out;
}

export interface LongJobOptions {
  title: string;
  topic?: Topic;
  /** Text under the bar for a progress event; the percentage when absent. */
  describe?(done: number, total: number): string;
}

/**
 * Starts a long job (a command ending in "_start") and shows its progress with
 * a Cancel button; settles as `followJob` does.
 */
export function runLongJob<T>(cmd: string, args: Record<string, unknown>, opts: LongJobOptions): Promise<T | null> {
  let job: FollowedJob<T> | null = null;
  const panel = progressPanel(opts.title, () => job?.cancel(), opts.topic ?? 'deploy');
  panel.set(0, 0, 'Starting…');
  job = followJob<T>(
    (onEvent) => invoke<number>(cmd, { ...args, onEvent }),
    { progress: (done, total) => panel.set(done, total, opts.describe?.(done, total)), close: () => panel.close() },
    (id) => api.cancelJob(id),
  );
  return job.result;
}

/**
 * Runs a long job and reports its failure (with `report` when the tool has
 * words of its own for it); a cancel is said with `cancelled` when given.
 * Null when it failed or was cancelled.
 */
export async function longJob<T>(
  cmd: string,
  args: Record<string, unknown>,
  opts: LongJobOptions & { failure: string; cancelled?: string; report?: (err: unknown, what: string) => Promise<void> },
): Promise<T | null> {
  let result: T | null;
  try {
    result = await runLongJob<T>(cmd, args, opts);
  } catch (err) {
    await (opts.report ?? showError)(err, opts.failure);
    return null;
  }
  if (!result && opts.cancelled) toast(opts.cancelled);
  return result;
}

/** Runs an edit whose answer holds the new state under `state` (or is the state). */
export function stateOf(answer: unknown): DocState {
  const a = answer as { state?: DocState };
  return (a && typeof a === 'object' && a.state ? a.state : answer) as DocState;
}

export type { Area, PageMark };
