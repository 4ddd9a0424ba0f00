// Keeps the renderer busy with what the view wants now, and only that: a few
// requests in flight per priority, each with a ticket, and tickets of requests
// the view no longer wants withdrawn from the engine's queue.

import type { RenderSpec } from './tiles';

export type RenderFn = (spec: RenderSpec, ticket: number) => Promise<ArrayBuffer>;
export type CancelFn = (tickets: number[]) => Promise<unknown> | void;

export interface SchedulerHooks {
  onImage(spec: RenderSpec, data: ArrayBuffer): void;
  onError(spec: RenderSpec, err: unknown): void;
}

export interface SchedulerLimits {
  visible: number;
  prefetch: number;
}

// Tickets name requests across the whole front end (the engine's queue is
// shared by every document), so one counter serves every scheduler.
let ticketCounter = 0;
export function nextTicket(): number {
  return ++ticketCounter;
}

function isCancelled(err: unknown): boolean {
  return !!err && typeof err === 'object' && (err as { code?: unknown }).code === 'CANCELLED';
}

interface Flight {
  spec: RenderSpec;
  ticket: number;
}

export class RenderScheduler {
  private wanted: RenderSpec[] = [];
  private inFlight = new Map<string, Flight>();
  private done = new Set<string>();
  private failed = new Set<string>();
  private generation = 0;
  /** Number of render calls made, for diagnostics and tests. */
  requests = 0;

  constructor(
    private readonly render: RenderFn,
    private readonly cancel: CancelFn,
    private readonly hooks: SchedulerHooks,
    private readonly limits: SchedulerLimits = { visible: 4, prefetch: 2 },
  ) {}

  /** Replaces what is wanted. Requests in flight that are no longer wanted are withdrawn. */
  update(specs: readonly RenderSpec[]): void {
    this.wanted = specs.filter((s) => !this.done.has(s.key) && !this.failed.has(s.key));
    const wantedAs = new Map(this.wanted.map((s) => [s.key, s.priority]));
    const stale: number[] = [];
    for (const [key, f] of this.inFlight) {
      const want = wantedAs.get(key);
      // A page fetched ahead that has come into view is asked for again at
      // visible priority, so that newer prefetching cannot hold it up.
      if (!want || (want === 'visible' && f.spec.priority === 'prefetch')) {
        stale.push(f.ticket);
        this.inFlight.delete(key);
      }
    }
    if (stale.length) void this.cancel(stale);
    this.pump();
  }

  /** Forgets finished renders (their canvases were dropped), so they are rendered again when wanted. */
  forget(predicate: (key: string) => boolean): void {
    for (const k of [...this.done]) if (predicate(k)) this.done.delete(k);
  }

  /** Drops everything: after an edit every earlier image is out of date. */
  reset(): void {
    this.generation++;
    const tickets = [...this.inFlight.values()].map((f) => f.ticket);
    this.inFlight.clear();
    this.done.clear();
    this.failed.clear();
    this.wanted = [];
    if (tickets.length) void this.cancel(tickets);
  }

  isDone(key: string): boolean {
    return this.done.has(key);
  }

  inFlightKeys(): string[] {
    return [...this.inFlight.keys()];
  }

  private count(priority: RenderSpec['priority']): number {
    let n = 0;
    for (const f of this.inFlight.values()) if (f.spec.priority === priority) n++;
    return n;
  }

  private pump(): void {
    for (const priority of ['visible', 'prefetch'] as const) {
      let free = this.limits[priority] - this.count(priority);
      for (const spec of this.wanted) {
        if (free <= 0) break;
        if (spec.priority !== priority || this.inFlight.has(spec.key)) continue;
        this.start(spec);
        free--;
      }
    }
  }

  /**
   * Takes over a request made before the scheduler's first update (a view's
   * first page, asked for while the view is still being built): it counts as
   * in flight under its key, so that an update wanting it waits for it rather
   * than asking again, and an update not wanting it withdraws its ticket.
   */
  adopt(spec: RenderSpec, ticket: number, data: Promise<ArrayBuffer>): void {
    if (this.inFlight.has(spec.key) || this.done.has(spec.key)) {
      data.catch(() => null);
      void this.cancel([ticket]);
      return;
    }
    this.follow({ spec, ticket }, data);
  }

  private start(spec: RenderSpec): void {
    const ticket = nextTicket();
    this.follow({ spec, ticket }, this.render(spec, ticket));
  }

  private follow(flight: Flight, data: Promise<ArrayBuffer>): void {
    const spec = flight.spec;
    const generation = this.generation;
    this.inFlight.set(spec.key, flight);
    this.requests++;
    data.then(
      (image) => this.finish(spec.key, flight, generation, image, null),
      (err) => this.finish(spec.key, flight, generation, null, err ?? 'render failed'),
    );
  }

  private finish(key: string, flight: Flight, generation: number, data: ArrayBuffer | null, err: unknown): void {
    if (generation !== this.generation) return;
    const mine = this.inFlight.get(key) === flight;
    if (mine) this.inFlight.delete(key);
    if (data) {
      // A render that was withdrawn too late still arrives; use it if it is still wanted.
      if (mine || this.wanted.some((s) => s.key === key)) {
        this.done.add(key);
        this.wanted = this.wanted.filter((s) => s.key !== key);
        this.hooks.onImage(flight.spec, data);
      }
    } else if (mine && !isCancelled(err)) {
      this.failed.add(key);
      this.wanted = this.wanted.filter((s) => s.key !== key);
      this.hooks.onError(flight.spec, err);
    }
    this.pump();
  }
}
