// Typed calls of the redaction commands that answer at once; finding and
// applying are long jobs started through the window's job follower.

import type { Area, DocState } from '../../api';
import { invoke } from '../../bridge';
import type { HiddenInfo, HiddenKind, MarkAnalysis, MarkArg } from './requests';

export const FIND_JOB = 'pdf_redact_find_start';
export const APPLY_JOB = 'pdf_redact_apply_start';

export const redactApi = {
  /** Rectangles of character ranges [start, end) of one page's text. */
  rects: (doc: number, page: number, ranges: [number, number][]) =>
    invoke<(Area | null)[]>('pdf_redact_rects', { doc, page, ranges }),
  analyze: (doc: number, marks: MarkArg[]) => invoke<MarkAnalysis[]>('pdf_redact_analyze', { doc, marks }),
  hiddenInfo: (doc: number) => invoke<HiddenInfo>('pdf_redact_hidden_info', { doc }),
  sanitize: (doc: number, options: Record<HiddenKind, boolean>) =>
    invoke<{ state: DocState; removed: HiddenInfo }>('pdf_redact_sanitize', { doc, options }),
};
