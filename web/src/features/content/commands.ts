// The engine's content commands, typed. Rectangles and points are in page
// points as displayed, the space of the engine's answers and of the page view.

import type { Area, DocState } from '../../api';
import { invoke } from '../../bridge';
import type { LinkTarget, TextChange } from './model';

export type FontFamily = 'sans' | 'serif' | 'mono';

export interface NewText {
  x: number;
  y: number;
  text: string;
  font: FontFamily;
  size: number;
  color: string;
}

export const content = {
  objects: (doc: number, page: number) => invoke<unknown>('pdf_content_objects', { doc, page }),
  transform: (doc: number, page: number, index: number, rect: Area) =>
    invoke<DocState>('pdf_content_transform', { doc, page, index, rect }),
  editText: (doc: number, page: number, index: number, change: TextChange) =>
    invoke<{ state: DocState; method: 'inPlace' | 'replaced' }>('pdf_content_edit_text', { doc, page, index, change }),
  addText: (doc: number, page: number, spec: NewText) => invoke<DocState>('pdf_content_add_text', { doc, page, spec }),
  addImage: (doc: number, page: number, path: string, rect: Area | null) =>
    invoke<DocState>('pdf_content_add_image', rect ? { doc, page, path, rect } : { doc, page, path }),
  replaceImage: (doc: number, page: number, index: number, path: string) =>
    invoke<DocState>('pdf_content_replace_image', { doc, page, index, path }),
  remove: (doc: number, page: number, index: number) => invoke<DocState>('pdf_content_delete', { doc, page, index }),
  whiteout: (doc: number, page: number, rect: Area, color: string) =>
    invoke<DocState>('pdf_content_whiteout', { doc, page, rect, color }),
  addLink: (doc: number, page: number, rect: Area, target: LinkTarget) =>
    invoke<DocState>('pdf_content_add_link', { doc, page, link: { rect, ...target } }),
};
