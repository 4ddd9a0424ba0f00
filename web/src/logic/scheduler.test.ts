import { describe, expect, it } from 'vitest';
import { RenderScheduler } from './scheduler';
import { specKey, type RenderSpec } from './tiles';

interface Pending {
  spec: RenderSpec;
  ticket: number;
  resolve: (b: ArrayBuffer) => void;
  reject: (e: unknown) => void;
}

function setup(limits = { visible: 2, prefetch: 1 }, engineWithdraws = true) {
  const pending: Pending[] = [];
  const cancelled: number[] = [];
  const images: string[] = [];
  const errors: string[] = [];
  const s = new RenderScheduler(
    (spec, ticket) =>
      new Promise<ArrayBuffer>((resolve, reject) => pending.push({ spec, ticket, resolve, reject })),
    (tickets) => {
      cancelled.push(...tickets);
      // the engine answers withdrawn requests with CANCELLED
      if (engineWithdraws) for (const t of tickets) pending.find((p) => p.ticket === t)?.reject({ code: 'CANCELLED', message: 'CANCELLED' });
    },
    { onImage: (spec) => images.push(spec.key), onError: (spec) => errors.push(spec.key) },
    limits,
  );
  return { s, pending, cancelled, images, errors };
}

function spec(page: number, priority: RenderSpec['priority'] = 'visible'): RenderSpec {
  return { key: specKey(page, 1, null), page, scale: 1, tile: null, priority, kind: 'page' };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('RenderScheduler', () => {
  it('keeps at most the limit in flight per priority, most urgent first', () => {
    const { s, pending } = setup();
    s.update([spec(0), spec(1), spec(2), spec(3, 'prefetch'), spec(4, 'prefetch')]);
    expect(pending.map((p) => p.spec.page)).toEqual([0, 1, 3]);
    expect(new Set(pending.map((p) => p.ticket)).size).toBe(3);
  });

  it('starts the next request when one finishes and reports the image', async () => {
    const { s, pending, images } = setup();
    s.update([spec(0), spec(1), spec(2)]);
    pending[0].resolve(new ArrayBuffer(8));
    await flush();
    expect(images).toEqual([spec(0).key]);
    expect(pending.map((p) => p.spec.page)).toEqual([0, 1, 2]);
    expect(s.isDone(spec(0).key)).toBe(true);
  });

  it('withdraws the tickets of pages scrolled away and does not ask again for finished ones', async () => {
    const { s, pending, cancelled } = setup();
    s.update([spec(0), spec(1)]);
    pending[0].resolve(new ArrayBuffer(8));
    await flush();
    const t1 = pending[1].ticket;
    s.update([spec(0), spec(7), spec(8)]);
    await flush();
    expect(cancelled).toEqual([t1]);
    expect(pending.map((p) => p.spec.page)).toEqual([0, 1, 7, 8]);
    expect(s.inFlightKeys().sort()).toEqual([spec(7).key, spec(8).key].sort());
  });

  it('asks again at visible priority for a prefetched page that came into view', async () => {
    const { s, pending, cancelled } = setup();
    s.update([spec(0), spec(1, 'prefetch')]);
    const ahead = pending[1];
    expect(ahead.spec.priority).toBe('prefetch');
    s.update([spec(1)]);
    expect(cancelled).toEqual([pending[0].ticket, ahead.ticket]);
    expect(pending[2].spec).toMatchObject({ page: 1, priority: 'visible' });
  });

  it('renders a page again after forget', async () => {
    const { s, pending } = setup();
    s.update([spec(0)]);
    pending[0].resolve(new ArrayBuffer(8));
    await flush();
    s.update([spec(0)]);
    expect(pending).toHaveLength(1);
    s.forget((k) => k.startsWith('0@'));
    s.update([spec(0)]);
    expect(pending).toHaveLength(2);
    expect(s.requests).toBe(2);
  });

  it('records failures once and does not retry them', async () => {
    const { s, pending, errors } = setup();
    s.update([spec(0)]);
    pending[0].reject({ code: 'PDFIUM_ERROR', message: 'x' });
    await flush();
    expect(errors).toEqual([spec(0).key]);
    s.update([spec(0)]);
    expect(pending).toHaveLength(1);
  });

  it('asks again for a wanted request that the engine cancelled', async () => {
    const { s, pending } = setup();
    s.update([spec(0)]);
    pending[0].reject({ code: 'CANCELLED', message: 'CANCELLED' });
    await flush();
    expect(pending).toHaveLength(2);
    expect(pending[1].spec.page).toBe(0);
  });

  it('drops answers from before a reset', async () => {
    const { s, pending, images, cancelled } = setup();
    s.update([spec(0), spec(1)]);
    const tickets = pending.map((p) => p.ticket);
    s.reset();
    expect(cancelled).toEqual(tickets);
    pending[0].resolve(new ArrayBuffer(8));
    await flush();
    expect(images).toEqual([]);
    s.update([spec(0)]);
    expect(pending).toHaveLength(3);
  });

  it('uses a late answer that is still wanted', async () => {
    const { s, pending, images } = setup({ visible: 1, prefetch: 1 }, false);
    s.update([spec(0)]);
    // the view moves away and back before the running render answers; the
    // engine could not withdraw it because it was already running
    const first = pending[0];
    s.update([spec(5)]);
    s.update([spec(0), spec(5)]);
    first.resolve(new ArrayBuffer(8));
    await flush();
    expect(images).toContain(spec(0).key);
  });

  describe('a request made before the first update, taken over', () => {
    // The request as a view's first image is asked for ahead of the view.
    function early(page: number) {
      let resolve!: (b: ArrayBuffer) => void;
      let reject!: (e: unknown) => void;
      const data = new Promise<ArrayBuffer>((res, rej) => ((resolve = res), (reject = rej)));
      return { spec: spec(page), ticket: 900 + page, data, resolve, reject };
    }
    const cases: {
      name: string;
      first: number[]; // pages the first update wants
      asked: number[]; // pages then asked for anew
      withdrawn: boolean; // the early ticket withdrawn
      image: boolean; // its answer delivered
    }[] = [
      { name: 'wanted: waited for, not asked again', first: [0, 1], asked: [1], withdrawn: false, image: true },
      { name: 'not wanted: withdrawn, the wanted asked', first: [3], asked: [3], withdrawn: true, image: false },
    ];
    for (const c of cases) {
      it(c.name, async () => {
        const { s, pending, cancelled, images } = setup();
        const e = early(0);
        s.adopt(e.spec, e.ticket, e.data);
        expect(pending).toHaveLength(0);
        s.update(c.first.map((p) => spec(p)));
        expect(pending.map((p) => p.spec.page)).toEqual(c.asked);
        expect(cancelled.includes(e.ticket)).toBe(c.withdrawn);
        if (c.withdrawn) e.reject({ code: 'CANCELLED', message: 'CANCELLED' });
        else e.resolve(new ArrayBuffer(8));
        await flush();
        expect(images.includes(e.spec.key)).toBe(c.image);
        expect(s.isDone(e.spec.key)).toBe(c.image);
      });
    }

    it('a key already asked for keeps its request; the second is withdrawn', async () => {
      const { s, pending, cancelled, images, errors } = setup();
      s.update([spec(0)]);
      const e = early(0);
      s.adopt(e.spec, e.ticket, e.data);
      expect(cancelled).toEqual([e.ticket]);
      e.reject({ code: 'CANCELLED', message: 'CANCELLED' });
      pending[0].resolve(new ArrayBuffer(8));
      await flush();
      expect(images).toEqual([spec(0).key]);
      expect(errors).toEqual([]);
    });
  });
});
