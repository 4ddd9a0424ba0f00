// Following a long job: the command starts it and answers its id; its channel
// then carries "progress" events and one ending event ("done", "failed" or
// "cancelled"). Kept free of the DOM so that the protocol can be tested alone.

import { channel, type QvChannel } from '../bridge';

export type JobEvent =
  | { type: 'progress'; done: number; total: number }
  | { type: 'done'; result?: unknown; [key: string]: unknown }
  | { type: 'failed'; code: string }
  | { type: 'cancelled' };

export interface JobDisplay {
  progress(done: number, total: number): void;
  close(): void;
}

export interface FollowedJob<T> {
  /** The job's result (the "done" record itself when it has no `result`); null when cancelled. */
  result: Promise<T | null>;
  /** Asks the engine to stop the job, now or as soon as its id is known. */
  cancel(): void;
}

/**
 * Starts a job through `start` (which passes the channel as the command's
 * `onEvent`) and follows it. A failed start or a "failed" event rejects with an
 * error record {code, message}.
 */
export function followJob<T>(
  start: (chan: QvChannel) => Promise<number>,
  display: JobDisplay,
  cancelJob: (id: number) => Promise<unknown>,
): FollowedJob<T> {
  let jobId: number | null = null;
  let cancelRequested = false;
  let settled = false;
  let chan: QvChannel | null = null;
  const result = new Promise<T | null>((resolve, reject) => {
    const finish = (fn: () => void) => {
      if (settled) return;
      settled = true;
      chan?.close();
      display.close();
      fn();
    };
    chan = channel((raw) => {
      const ev = raw as JobEvent;
      switch (ev.type) {
        case 'progress':
          if (!settled) display.progress(ev.done, ev.total);
          break;
        case 'done':
          finish(() => resolve(('result' in ev ? ev.result : ev) as T));
          break;
        case 'failed':
          finish(() => reject({ code: ev.code, message: ev.code }));
          break;
        case 'cancelled':
          finish(() => resolve(null));
          break;
      }
    });
    start(chan).then(
      (id) => {
        jobId = id;
        if (cancelRequested && !settled) void cancelJob(id).catch(() => null);
      },
      (err) => finish(() => reject(err)),
    );
  });
  return {
    result,
    cancel() {
      cancelRequested = true;
      if (jobId !== null && !settled) void cancelJob(jobId).catch(() => null);
    },
  };
}
