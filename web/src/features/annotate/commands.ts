// Typed calls of the comment and signature commands.
import type { DocState } from '../../api';
import { invoke } from '../../bridge';
import { withAuthor } from './author';
import type { AnnotationInfo, AnnotationSpec, SignatureEntry } from './logic';

export const annotations = {
  list: (doc: number) => invoke<AnnotationInfo[]>('pdf_annotate_list', { doc }),
  add: (doc: number, page: number, spec: AnnotationSpec) =>
    invoke<{ state: DocState; id: string }>('pdf_annotate_add', { doc, page, spec: withAuthor(spec) }),
  update: (doc: number, id: string, spec: AnnotationSpec) => invoke<DocState>('pdf_annotate_update', { doc, id, spec }),
  remove: (doc: number, ids: string[]) => invoke<DocState>('pdf_annotate_delete', { doc, ids }),
};

export const signatures = {
  list: () => invoke<SignatureEntry[]>('signatures_list'),
  add: (kind: 'signature' | 'initials', png: string) => invoke<SignatureEntry[]>('signatures_add', { kind, png }),
  remove: (id: string) => invoke<SignatureEntry[]>('signatures_remove', { id }),
};
