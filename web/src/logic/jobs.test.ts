import { afterEach, describe, expect, it } from 'vitest';
import { createMockBridge, invoke, setBridge } from '../bridge';
import { followJob } from './jobs';

afterEach(() => setBridge(null));

function setup(startAnswer: Promise<number> | number = 7) {
  const m = createMockBridge({ pdf_optimize_start: () => startAnswer, pdf_job_cancel: () => true });
  setBridge(m);
  const shown: string[] = [];
  const job = followJob<unknown>(
    (onEvent) => invoke<number>('pdf_optimize_start', { doc: 1, onEvent }),
    { progress: (d, t) => shown.push(`${d}/${t}`), close: () => shown.push('closed') },
    (id) => invoke('pdf_job_cancel', { job: id }),
  );
  return { m, job, shown };
}

describe('following a long job', () => {
  it('shows progress and settles with the result of "done", closing the channel', async () => {
    const { m, job, shown } = setup();
    await Promise.resolve();
    const [chan] = m.openChannels();
    m.send(chan, { type: 'progress', done: 1, total: 3 });
    m.send(chan, { type: 'done', result: { bytes: 10 } });
    m.send(chan, { type: 'progress', done: 2, total: 3 });
    await expect(job.result).resolves.toEqual({ bytes: 10 });
    expect(shown).toEqual(['1/3', 'closed']);
    expect(m.openChannels()).toEqual([]);
  });

  it('answers the whole record when "done" carries several values', async () => {
    const { m, job } = setup();
    await Promise.resolve();
    m.send(m.openChannels()[0], { type: 'done', outputs: ['/a.png'], state: null, skipped: 0 });
    await expect(job.result).resolves.toEqual({ type: 'done', outputs: ['/a.png'], state: null, skipped: 0 });
  });

  it('rejects with the code of "failed" and with a refused start', async () => {
    const a = setup();
    await Promise.resolve();
    a.m.send(a.m.openChannels()[0], { type: 'failed', code: 'DOCUMENT_CHANGED' });
    await expect(a.job.result).rejects.toEqual({ code: 'DOCUMENT_CHANGED', message: 'DOCUMENT_CHANGED' });
    const b = setup(Promise.reject({ code: 'DOCUMENT_NOT_FOUND', message: 'x' }));
    await expect(b.job.result).rejects.toEqual({ code: 'DOCUMENT_NOT_FOUND', message: 'x' });
    expect(b.shown).toEqual(['closed']);
  });

  it('cancels by id once the id is known, and settles with null on "cancelled"', async () => {
    let answer!: (id: number) => void;
    const { m, job } = setup(new Promise<number>((r) => (answer = r)));
    job.cancel();
    expect(m.calls.map((c) => c.cmd)).toEqual(['pdf_optimize_start']);
    answer(42);
    await new Promise((r) => setTimeout(r, 0));
    expect(m.calls[1]).toEqual({ cmd: 'pdf_job_cancel', args: { job: 42 } });
    m.send(m.openChannels()[0], { type: 'cancelled' });
    await expect(job.result).resolves.toBeNull();
  });
});
