// Typed calls of the application's commands and the records they answer.
import { invoke, type QvChannel } from './bridge';

export type Size = [number, number];

export interface DocState {
  id: number;
  name: string;
  path: string;
  revision: number;
  pageCount: number;
  pageSizes: Size[];
  dirty: boolean;
  canUndo: boolean;
  canRedo: boolean;
  undoLabel: string | null;
  redoLabel: string | null;
  encrypted: boolean;
  fileSize: number;
}

export interface Area {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface DocumentInfo {
  title: string | null;
  author: string | null;
  subject: string | null;
  keywords: string | null;
  creator: string | null;
  producer: string | null;
  created: string | null;
  modified: string | null;
  version: string;
  pageCount: number;
  fileSize: number;
  path: string;
  encrypted: boolean;
  pageSize: Size | null;
  hasForm: boolean;
  canPrint: boolean;
  canCopy: boolean;
  canModify: boolean;
}

export interface TextSegment extends Area {
  text: string;
  start: number;
  eol: boolean;
}

export interface PageText {
  page: number;
  segments: TextSegment[];
}

export interface LinkInfo {
  rect: Area;
  uri: string | null;
  page: number | null;
}

export interface OutlineNode {
  title: string;
  page: number | null;
  /** Where on the page the entry leads (page points, top-left origin), when its destination names a place. */
  at?: { x: number; y: number } | null;
  children: OutlineNode[];
}

export interface SearchHit {
  page: number;
  index: number;
  rects: Area[];
  before: string;
  matched: string;
  after: string;
}

export type SearchEvent =
  | { type: 'hits'; page: number; hits: SearchHit[] }
  | { type: 'progress'; done: number; total: number }
  | { type: 'done'; totalHits: number; truncated: boolean }
  | { type: 'failed'; code: string }
  /** A page whose text could not be read (too complex, damaged): not searched. */
  | { type: 'skipped'; page: number; code: string };

export interface RecentFile {
  path: string;
  name: string;
  openedAt: number;
  pageCount: number;
  lastPage: number;
  exists: boolean;
}

export interface AppInfo {
  version: string;
  pdfium: string | null;
  dataDir: string;
  /** The name new comments carry unless the person chose another: the account's full name. */
  userName: string | null;
}

export interface UpdateStatus {
  current: string;
  latest: string;
  available: boolean;
  automatic: boolean;
  ready: boolean;
}

export interface UpdateProgress {
  received: number;
  total: number;
}

export interface Tile {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type RenderPriority = 'visible' | 'prefetch';

export interface Margins {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export type SplitMode =
  | { mode: 'ranges'; ranges: string }
  | { mode: 'every'; pages: number }
  | { mode: 'bookmarks' };

export const api = {
  // Application, library and bookmarks
  appInfo: () => invoke<AppInfo>('app_info'),
  appLicenses: () => invoke<string>('app_licenses'),
  openedFilesTake: () => invoke<string[]>('opened_files_take'),
  libraryTouch: (path: string, name: string, pageCount: number) =>
    invoke<number>('library_touch', { path, name, pageCount }),
  libraryRecent: () => invoke<RecentFile[]>('library_recent'),
  libraryForget: (path: string) => invoke<null>('library_forget', { path }),
  libraryLastPage: (path: string, page: number) => invoke<null>('library_last_page', { path, page }),
  libraryClearRecent: () => invoke<null>('library_clear_recent'),
  bookmarksGet: (path: string) => invoke<number[]>('bookmarks_get', { path }),
  bookmarksToggle: (path: string, page: number) => invoke<number[]>('bookmarks_toggle', { path, page }),

  // Documents
  open: (path: string, password?: string) =>
    invoke<DocState>('pdf_open', password === undefined ? { path } : { path, password }),
  close: (doc: number) => invoke<boolean>('pdf_close', { doc }),
  state: (doc: number) => invoke<DocState>('pdf_state', { doc }),
  save: (doc: number) => invoke<DocState>('pdf_save', { doc }),
  saveAs: (doc: number, path: string) => invoke<DocState>('pdf_save_as', { doc, path }),
  undo: (doc: number) => invoke<DocState>('pdf_undo', { doc }),
  redo: (doc: number) => invoke<DocState>('pdf_redo', { doc }),
  info: (doc: number) => invoke<DocumentInfo>('pdf_info', { doc }),
  links: (doc: number, page: number) => invoke<LinkInfo[]>('pdf_links', { doc, page }),
  outline: (doc: number) => invoke<OutlineNode[]>('pdf_outline', { doc }),
  pageText: (doc: number, page: number) => invoke<PageText>('pdf_page_text', { doc, page }),
  pagePlainText: (doc: number, page: number) => invoke<string>('pdf_page_plain_text', { doc, page }),
  render: (doc: number, page: number, scale: number, tile: Tile | null, ticket: number, priority: RenderPriority) =>
    invoke<ArrayBuffer>('pdf_render', { doc, page, scale, tile, format: 'rgba', ticket, priority }),
  renderCancel: (tickets: number[]) => invoke<number>('pdf_render_cancel', { tickets }),
  /** Opens the system print dialog over the document; its pages are drawn while they print. */
  print: (doc: number) => invoke<null>('pdf_print', { doc }),
  /** Lets the engine drop the document's rendered pages it keeps; answers the bytes they held. */
  renderRelease: (doc: number) => invoke<number>('pdf_render_release', { doc }),
  cancelJob: (job: number) => invoke<boolean>('pdf_job_cancel', { job }),
  searchStart: (
    doc: number,
    query: string,
    options: { matchCase: boolean; wholeWord: boolean },
    fromPage: number,
    onEvent: QvChannel,
  ) => invoke<number>('pdf_search_start', { doc, query, options, fromPage, onEvent }),
  searchCancel: (search: number) => invoke<null>('pdf_search_cancel', { search }),

  // Page organisation
  rotate: (doc: number, pages: number[], degrees: number) =>
    invoke<DocState>('pdf_pages_rotate', { doc, pages, degrees }),
  deletePages: (doc: number, pages: number[]) => invoke<DocState>('pdf_pages_delete', { doc, pages }),
  duplicate: (doc: number, pages: number[]) => invoke<DocState>('pdf_pages_duplicate', { doc, pages }),
  reorder: (doc: number, order: number[]) => invoke<DocState>('pdf_pages_reorder', { doc, order }),
  insertBlank: (doc: number, at: number, width: number, height: number) =>
    invoke<DocState>('pdf_pages_insert_blank', { doc, at, width, height }),
  insertFiles: (doc: number, at: number, paths: string[], password?: string) =>
    invoke<{ state: DocState; inserted: number }>(
      'pdf_pages_insert_files',
      password === undefined ? { doc, at, paths } : { doc, at, paths, password },
    ),
  crop: (doc: number, pages: number[], margins: Margins) =>
    invoke<DocState>('pdf_pages_crop', { doc, pages, margins }),
  resize: (doc: number, pages: number[], width: number, height: number) =>
    invoke<DocState>('pdf_pages_resize', { doc, pages, width, height }),
  extract: (doc: number, pages: number[], path: string) =>
    invoke<null>('pdf_pages_extract', { doc, pages, path }),
  split: (doc: number, mode: SplitMode, dir: string) => invoke<string[]>('pdf_pages_split', { doc, mode, dir }),
  merge: (paths: string[], path: string) => invoke<DocState>('pdf_merge_files', { paths, path }),

  // Updater
  updateCheck: () => invoke<UpdateStatus>('update_check'),
  updateDownload: () => invoke<null>('update_download'),
  updateInstall: () => invoke<null>('update_install'),
};
