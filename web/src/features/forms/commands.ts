// The engine's form commands, typed.

import type { DocState } from '../../api';
import { invoke } from '../../bridge';
import type { FieldInput, FormField } from './model';

/** The state after flattening, and the ids of the annotations that had nothing to draw and so stayed. */
export interface FlattenAnswer extends DocState {
  notFlattened?: string[];
}

export const formsApi = {
  list: (doc: number) => invoke<FormField[]>('pdf_forms_list', { doc }),
  /** Sets one field; the command takes one field per call. */
  set: (doc: number, field: string, input: FieldInput) => invoke<DocState>('pdf_forms_set', { doc, field, input }),
  reset: (doc: number) => invoke<DocState>('pdf_forms_reset', { doc }),
  /** With `annotations`, comments and other annotations are burnt in too; links always stay. */
  flatten: (doc: number, annotations: boolean) => invoke<FlattenAnswer>('pdf_forms_flatten', { doc, annotations }),
};
