// Typed calls of the stamp commands. Failures come back with a sentence a
// person can act on where the engine only gives a code.

import type { DocState } from '../../api';
import { invoke } from '../../bridge';
import { explainStampError, parseStampList, type StampKind, type TextStampOptions, type WatermarkOptions } from './logic';

async function call<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(cmd, args);
  } catch (err) {
    throw explainStampError(err);
  }
}

export const stamps = {
  text: (doc: number, options: TextStampOptions) => call<DocState>('pdf_stamp_text', { doc, options }),
  watermark: (doc: number, options: WatermarkOptions) => call<DocState>('pdf_stamp_watermark', { doc, options }),
  background: (doc: number, color: string, pages: number[] | null) => call<DocState>('pdf_stamp_background', { doc, color, pages }),
  list: async (doc: number): Promise<StampKind[]> => parseStampList(await call<unknown>('pdf_stamp_list', { doc })),
  remove: (doc: number, kinds: StampKind[]) => call<DocState>('pdf_stamp_remove', { doc, kinds }),
};
