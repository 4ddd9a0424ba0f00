// A document's life in the window: choosing and opening files (with a
// password when one is asked for), files dropped or handed over by another
// start, taking in documents the engine opened, saving, and closing (asking
// about unsaved changes first), with the library told where the reader was.

import { api, type DocState } from '../api';
import { openDialog, saveDialog, windowControls } from '../bridge';
import { errorCode, saveFailure } from '../logic/errors';
import { baseName, dirName, ensurePdfExtension, hasPdfExtension } from '../logic/format';
import type { DocView } from './docview';
import { debounce, h } from './dom';
import type { Editor } from './editor';
import { features, settleFeatures } from './features';
import { askPassword } from './forms';
import { insertFiles } from './organise';
import { busy, modalOpen, showError, showModal, toast } from './overlay';
import type { StartScreen } from './start';
import type { Tabs } from './tabs';
import { askFirstRender, type FirstRender } from './viewer';

const PDF_FILTER = [{ name: 'PDF documents', extensions: ['pdf', 'PDF'] }];

/** How long a document opened beside another waits for its first image before it is shown without it. */
const FIRST_IMAGE_WAIT_MS = 200;

/** Settles when the image has arrived, failed or taken longer than FIRST_IMAGE_WAIT_MS. */
function imageOrMoment(data: Promise<ArrayBuffer>): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      performance.mark('qv-first-image-waited-out');
      resolve();
    }, FIRST_IMAGE_WAIT_MS);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    data.then(done, done);
  });
}

export interface FilesHost {
  /** The window, as the editing tools see it. */
  readonly editor: Editor;
  /**
   * A page view for a document just opened, placed in the window's workspace;
   * `first`, its first image asked for already.
   */
  createView(state: DocState, first?: FirstRender | null): DocView;
  /** The size a page view would have if a document were shown now (with its side panel), or null. */
  newViewport(): { width: number; height: number } | null;
  /** The toolbar's page number and bookmark star, after the bookmarks have loaded. */
  refreshPage(): void;
}

export class Files {
  private closing = false;
  /** Notes the page being read in the library, once the reader has stopped moving for a moment. */
  readonly rememberPage = debounce((view: DocView) => {
    if (this.tabs.views.includes(view)) void api.libraryLastPage(view.state.path, view.viewer.current).catch(() => null);
  }, 700);

  constructor(
    private readonly tabs: Tabs,
    private readonly start: StartScreen,
    private readonly host: FilesHost,
  ) {}

  async openDialog(): Promise<void> {
    let paths: string[];
    try {
      paths = await openDialog({
        title: 'Open PDF documents',
        multiple: true,
        filters: PDF_FILTER,
        defaultPath: this.tabs.active ? dirName(this.tabs.active.state.path) || undefined : undefined,
      });
    } catch (err) {
      await showError(err, 'Could not show the file chooser');
      return;
    }
    for (const p of paths) await this.openPath(p);
  }

  async openPath(path: string): Promise<void> {
    const open = this.tabs.views.find((v) => v.state.path === path);
    if (open) {
      this.tabs.activate(open);
      return;
    }
    let password: string | undefined;
    for (;;) {
      try {
        performance.mark('qv-open-asked');
        const state = await busy(`Opening “${baseName(path)}”…`, api.open(path, password), 'document');
        performance.mark('qv-open-answered');
        await this.adopt(state);
        return;
      } catch (err) {
        // A file named on the command line that does not open leaves the start screen behind the message.
        this.tabs.showStartIfIdle();
        const code = errorCode(err);
        if (code === 'PASSWORD_REQUIRED' || code === 'PASSWORD_INCORRECT') {
          const pw = await askPassword(baseName(path), code === 'PASSWORD_INCORRECT');
          if (pw === null) return;
          password = pw;
          continue;
        }
        await showError(err, `Could not open “${baseName(path)}”`);
        if (code === 'FILE_NOT_FOUND') void this.start.refresh();
        return;
      }
    }
  }

  async adopt(state: DocState): Promise<void> {
    // A document opened beside one shown gets a page view of that one's size
    // (the side panel shows in both, at the width every panel shares): its
    // first image is asked for now, and the engine draws it while the view is
    // built and shown, where it was asked for only once the view had been laid
    // out. A guess that turns out wrong is withdrawn by the view.
    // With no document shown (the first one, named on the command line), the
    // size comes from a bare view measured in the workspace: shown before its
    // image, the view's first frame (laying out and painting every page's
    // place and the thumbnails) held the image back by its length, and the
    // image was painted in a second frame.
    const shown = this.tabs.active;
    const viewport = shown
      ? shown.sideShown
        ? { width: shown.viewer.el.clientWidth, height: shown.viewer.el.clientHeight }
        : null
      : this.host.newViewport();
    const first = viewport ? askFirstRender(state, viewport.width, viewport.height) : null;
    // The document shown stays until that image is here (or a moment has
    // passed): shown at once, the new view was laid out and painted empty,
    // and the image waited for that frame before it could be drawn in the
    // next one. Shown with its image, it is painted once, drawn.
    if (first) await imageOrMoment(first.data);
    const view = this.host.createView(state, first);
    performance.mark('qv-view-built');
    this.tabs.views.push(view);
    // The document shows at once: the library's write is not on the way to the first page.
    this.tabs.activate(view);
    performance.mark('qv-view-shown');
    for (const f of features()) f.opened?.({ editor: this.host.editor, view });
    void view.loadBookmarks().then(() => this.tabs.active === view && this.host.refreshPage());
    let last = 0;
    try {
      last = await api.libraryTouch(state.path, state.name, state.pageCount);
    } catch {
      return; // The library is a convenience; the document is open all the same.
    }
    // Back where the reader left off, unless they have moved on in the meantime.
    const untouched = view.viewer.current === 0 && view.viewer.el.scrollTop < 1;
    if (last > 0 && last < view.state.pageCount && untouched && this.tabs.views.includes(view))
      requestAnimationFrame(() => view.viewer.goToPage(last));
  }

  async takeOpenedFiles(taken: Promise<string[]> = api.openedFilesTake()): Promise<void> {
    let paths: string[] = [];
    try {
      paths = await taken;
      performance.mark('qv-opened-files-taken');
    } catch {
      return;
    }
    for (const p of paths) await this.openPath(p);
  }

  async onDrop(p: { paths: string[]; position: { x: number; y: number } }): Promise<void> {
    if (modalOpen() || !p?.paths?.length) return;
    const v = this.tabs.active;
    const at = v?.thumbs.dropPosition(p.position.x, p.position.y) ?? null;
    if (v && at !== null) {
      await insertFiles(this.host.editor, v, p.paths, at);
      return;
    }
    const pdfs = p.paths.filter(hasPdfExtension);
    if (pdfs.length < p.paths.length) toast('Only PDF documents can be opened; drop images on the page thumbnails to insert them.');
    for (const path of pdfs) await this.openPath(path);
  }

  async save(v: DocView): Promise<boolean> {
    // What was just typed on the page is saved with the rest.
    await settleFeatures(v);
    try {
      const state = await busy(`Saving “${v.state.name}”…`, api.save(v.id), 'document');
      v.apply(state);
      return true;
    } catch (err) {
      return (await this.saveFailed(err, v.state.path)) && this.saveAs(v);
    }
  }

  async saveAs(v: DocView): Promise<boolean> {
    await settleFeatures(v);
    const target = await saveDialog({ title: 'Save as', defaultPath: v.state.path, filters: PDF_FILTER });
    if (!target) return false;
    const path = ensurePdfExtension(target);
    const before = v.state.path;
    try {
      const state = await busy(`Saving “${baseName(path)}”…`, api.saveAs(v.id, path), 'document');
      void api.libraryLastPage(before, v.viewer.current).catch(() => null);
      v.apply(state);
      void api.libraryTouch(state.path, state.name, state.pageCount).catch(() => 0);
      void v.loadBookmarks();
      return true;
    } catch (err) {
      return (await this.saveFailed(err, path)) && this.saveAs(v);
    }
  }

  /**
   * Says why a save failed, in words, and offers Save as… in the same
   * message when another place may work: true when the person chose it.
   */
  private async saveFailed(err: unknown, path: string): Promise<boolean> {
    if (errorCode(err) === 'CANCELLED') return false;
    const why = saveFailure(err, dirName(path));
    const body: (Node | string)[] = [h('p', null, why.text)];
    if (why.elsewhere) body.push(h('p', null, 'You can save the document in another folder, or under another name, with Save as….'));
    if (why.detail) body.push(h('pre', { class: 'detail' }, why.detail));
    const choice = await showModal({
      title: `Could not save “${baseName(path)}”`,
      body,
      buttons: why.elsewhere
        ? [
            { label: 'Cancel', value: 'cancel' },
            { label: 'Save as…', value: 'save-as', kind: 'primary' },
          ]
        : [{ label: 'OK', value: 'ok', kind: 'primary' }],
      testid: 'save-failed',
    });
    return choice === 'save-as';
  }

  /** Asks about unsaved changes; false when the person cancels. */
  async confirmDiscard(v: DocView): Promise<boolean> {
    await settleFeatures(v);
    if (!v.state.dirty) return true;
    this.tabs.activate(v);
    const choice = await showModal({
      title: 'Save changes?',
      body: `“${v.state.name}” has changes that are not saved. Save them before closing?`,
      buttons: [
        { label: 'Cancel', value: 'cancel' },
        { label: "Don't save", value: 'discard', kind: 'danger' },
        { label: 'Save', value: 'save', kind: 'primary' },
      ],
    });
    if (choice === 'discard') return true;
    if (choice === 'save') return this.save(v);
    return false;
  }

  async closeView(v: DocView, ask = true): Promise<boolean> {
    if (ask && !(await this.confirmDiscard(v))) return false;
    this.rememberPage.cancel();
    void api.libraryLastPage(v.state.path, v.viewer.current).catch(() => null);
    const i = this.tabs.views.indexOf(v);
    this.tabs.views.splice(i, 1);
    v.destroy();
    void api.close(v.id).catch(() => false);
    if (this.tabs.active === v) this.tabs.activate(this.tabs.views[Math.min(i, this.tabs.views.length - 1)] ?? null);
    else this.tabs.renderTabs();
    return true;
  }

  /** Closing the window: every changed document is asked about first. */
  async requestClose(): Promise<void> {
    if (this.closing) return;
    this.closing = true;
    try {
      for (const v of [...this.tabs.views]) {
        if (!(await this.confirmDiscard(v))) return;
      }
      for (const v of this.tabs.views) void api.libraryLastPage(v.state.path, v.viewer.current).catch(() => null);
      await windowControls.destroy();
    } catch (err) {
      await showError(err, 'Could not close the window');
    } finally {
      this.closing = false;
    }
  }
}
