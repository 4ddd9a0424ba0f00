// The application window: title bar, tabs, toolbar, start screen and the open
// documents. It puts together the modules that own each part (titlebar.ts,
// tabs.ts, toolbar.ts, files.ts, keys.ts, menus.ts), listens to the shell's
// events, and is the Editor through which page commands and tools edit.

import { api, type DocState } from '../api';
import { listen, openUrl } from '../bridge';
import { describeError, errorCode } from '../logic/errors';
import { Updates } from './dialogs';
import { DocView, measureNewViewport } from './docview';
import { debounce, h } from './dom';
import { featureMarks, features, type ToolContext } from './features';
import { Files } from './files';
import { I } from './icons';
import { onKey } from './keys';
import { pageMenu, showAppMenu, showTools, viewerMenu } from './menus';
import { deletePages, duplicatePages, mergeFiles, reorderPages, rotatePages } from './organise';
import { busy, showError, toast } from './overlay';
import { restoreSideWidth } from './sidepanel';
import { StartScreen } from './start';
import { Tabs } from './tabs';
import type { Topic } from './theme-icons';
import { TitleBar } from './titlebar';
import { Toolbar } from './toolbar';
import type { WindowActions } from './window-actions';

export class App implements WindowActions {
  private readonly root: HTMLElement;
  private readonly main: HTMLElement;
  private readonly start: StartScreen;
  private readonly updates: Updates;
  private readonly titlebar: TitleBar;
  private readonly tabs: Tabs;
  private readonly toolbar: Toolbar;
  private readonly files: Files;
  private renderErrorShown = new Set<string>();

  constructor(mount: HTMLElement) {
    this.start = new StartScreen({
      openDialog: () => void this.openDialog(),
      openPath: (p) => void this.openPath(p),
      merge: () => void mergeFiles(this, this.active ? [this.active.state.path] : []),
      actions: () =>
        features().flatMap((f) =>
          (f.start ?? []).map((a) => ({ label: a.label, hint: a.hint, topic: a.topic, run: () => a.run(this.toolContext()) })),
        ),
    });
    this.updates = new Updates((s) => this.titlebar.showUpdateBadge(s));
    this.titlebar = new TitleBar({
      showAppMenu: (anchor) => showAppMenu(this, anchor),
      showUpdates: () => this.showUpdates(),
      requestClose: () => void this.requestClose(),
      windowState: (name, on) => this.root.classList.toggle(name, on),
    });
    this.tabs = new Tabs(this.start, {
      closeView: (v) => this.closeView(v),
      openDialog: () => this.openDialog(),
      refreshToolbar: () => this.refreshToolbar(),
      refreshTitle: () => this.titlebar.refresh(this.active),
    });
    this.files = new Files(this.tabs, this.start, {
      editor: this,
      createView: (state, first) => {
        const view = new DocView(state, this.docHost(), first);
        this.main.append(view.el);
        return view;
      },
      refreshPage: () => this.toolbar.refreshPage(),
      newViewport: () => {
        // The toolbar appears with the first document and takes its row from the workspace.
        const hidden = this.toolbar.el.hidden;
        this.toolbar.el.hidden = false;
        const size = measureNewViewport(this.main);
        this.toolbar.el.hidden = hidden;
        return size;
      },
    });
    this.toolbar = new Toolbar(this);
    this.main = h('main', { class: 'workspace' }, this.start.el);
    // The toolbar comes first in the order of the Tab key (the grid still shows
    // it under the title bar and the tabs): it is what the keyboard is wanted
    // for, and with several documents open the tabs came to many stops before it.
    this.root = h('div', { class: 'app' }, this.toolbar.el, this.titlebar.el, this.tabs.el, this.main);
    mount.replaceChildren(this.root);
    // The start screen waits until it is known whether files named on the
    // command line cover it: laid out and painted first, it held the opening
    // of those files back by the length of the window's first frame.
    this.start.el.hidden = true;
    this.toolbar.refresh();
    this.titlebar.refresh(null);
  }

  /** `opened`: the answer of opened_files_take when it was asked for before the window was built. */
  async init(opened?: Promise<string[]>): Promise<void> {
    restoreSideWidth();
    document.addEventListener('keydown', (e) => onKey(this, e));
    // The web view's own menu (reload, inspect…) has no place in the application; text fields keep theirs.
    document.addEventListener('contextmenu', (e) => {
      const t = e.target as HTMLElement;
      if (t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement) return;
      e.preventDefault();
      const v = this.active;
      if (v && v.viewer.el.contains(t)) viewerMenu(this, v, e);
    });
    // Dropped files reach the page as a shell event with their paths; keep the
    // web view from navigating to a file dropped on it.
    document.addEventListener('dragover', (e) => {
      if (e.dataTransfer?.types.includes('Files')) e.preventDefault();
    });
    document.addEventListener('drop', (e) => {
      if (e.dataTransfer?.types.includes('Files')) e.preventDefault();
    });
    listen('window://drag-drop', (p) => void this.files.onDrop(p as { paths: string[]; position: { x: number; y: number } }));
    listen('pdf://opened-files', () => {
      // When the page heard of a later launch's files, beside the moment it asks for them.
      performance.mark('qv-opened-files-heard');
      void this.files.takeOpenedFiles();
    });
    listen('window://close-requested', () => void this.files.requestClose());
    window.addEventListener('resize', debounce(() => void this.titlebar.syncMaximized(), 150));
    void this.titlebar.syncMaximized();
    api.appInfo().then(
      (i) => this.start.setVersion(`Version ${i.version}`),
      () => null,
    );
    // The start screen (with its list of recent files) shows once no file
    // named on the command line covers it: none was named, or none opened.
    await this.files.takeOpenedFiles(opened);
    this.tabs.showStartIfIdle();
    setTimeout(() => void this.updates.checkQuietly(), 4000);
  }

  // ---- The window's commands, for its keys, menus and toolbar -----------------

  get active(): DocView | null {
    return this.tabs.active;
  }

  toolContext(): ToolContext {
    return { editor: this, view: this.active };
  }

  openDialog(): Promise<void> {
    return this.files.openDialog();
  }

  openPath(path: string): Promise<void> {
    return this.files.openPath(path);
  }

  adopt(state: DocState): Promise<void> {
    return this.files.adopt(state);
  }

  save(v: DocView): Promise<boolean> {
    return this.files.save(v);
  }

  saveAs(v: DocView): Promise<boolean> {
    return this.files.saveAs(v);
  }

  closeView(v: DocView): Promise<boolean> {
    return this.files.closeView(v);
  }

  requestClose(): Promise<void> {
    return this.files.requestClose();
  }

  toggleFullscreen(): Promise<void> {
    return this.titlebar.toggleFullscreen();
  }

  showUpdates(): void {
    void this.updates.showDialog();
  }

  cycleTab(step: number): void {
    this.tabs.cycleTab(step);
  }

  focusPageBox(): void {
    this.toolbar.focusPage();
  }

  focusToolbar(): void {
    this.toolbar.focusFirst();
  }

  refreshToolbar(): void {
    this.toolbar.refresh();
  }

  showTools(v: DocView, anchor: HTMLElement): void {
    showTools(this, v, anchor);
  }

  // ---- Editing -------------------------------------------------------------------

  async edit(view: DocView, what: string, run: () => Promise<DocState>, topic: Topic = 'tasks'): Promise<DocState | null> {
    try {
      const state = await busy('Working…', run(), topic);
      view.apply(state);
      return state;
    } catch (err) {
      // A failed edit may have restored the document and moved its revision on.
      try {
        view.apply(await api.state(view.id));
      } catch {
        // the document is gone; the error below says so
      }
      await showError(err, what);
      return null;
    }
  }

  async undo(v: DocView): Promise<void> {
    if (v.state.canUndo) await this.edit(v, 'Could not undo', () => api.undo(v.id));
  }

  async redo(v: DocView): Promise<void> {
    if (v.state.canRedo) await this.edit(v, 'Could not redo', () => api.redo(v.id));
  }

  async copySelection(v: DocView): Promise<void> {
    const text = await v.viewer.selectedText();
    if (!text) return;
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // fall back to the editing command below
    }
    const area = h('textarea', { style: 'position:fixed;left:-9999px;top:0' });
    area.value = text;
    document.body.append(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  }

  // ---- Document view host ------------------------------------------------------------

  private docHost() {
    return {
      changed: (v: DocView) => {
        this.tabs.renderTabs();
        if (v === this.active) {
          this.toolbar.refresh();
          this.titlebar.refresh(v);
        }
      },
      pageChanged: (v: DocView) => {
        if (v === this.active) this.toolbar.refreshPage();
        this.files.rememberPage(v);
      },
      zoomChanged: (v: DocView) => v === this.active && this.toolbar.refreshZoom(),
      openLink: (url: string) => void this.openLink(url),
      renderFailed: (v: DocView, err: unknown) => {
        const key = `${v.id}:${v.state.revision}`;
        if (errorCode(err) === 'CANCELLED' || this.renderErrorShown.has(key)) return;
        this.renderErrorShown.add(key);
        const info = describeError(err);
        toast(`Some of “${v.state.name}” could not be drawn: ${info.text}`, { timeout: 8000 });
      },
      reorder: (v: DocView, order: number[], moved: number[]) => void reorderPages(this, v, order, moved),
      pageActions: (v: DocView) => [
        { icon: I.rotateLeft, title: 'Rotate left', run: () => void rotatePages(this, v, -90) },
        { icon: I.rotateRight, title: 'Rotate right', run: () => void rotatePages(this, v, 90) },
        { icon: I.copy, title: 'Duplicate', run: () => void duplicatePages(this, v) },
        { icon: I.trash, title: 'Delete (Delete)', run: () => void deletePages(this, v) },
      ],
      pageMenu: (v: DocView, at: HTMLElement | { x: number; y: number }) => pageMenu(this, v, at),
      pagePress: (v: DocView, at: { page: number; x: number; y: number }, e: MouseEvent) =>
        features().some((f) => {
          try {
            return f.pagePress?.({ editor: this, view: v }, at, e) ?? false;
          } catch {
            return false; // a tool's failure leaves the press to the page
          }
        }),
      deletePages: (v: DocView) => void deletePages(this, v),
      pageMarks: (v: DocView, page: number) => featureMarks(v, page),
    };
  }

  private async openLink(url: string): Promise<void> {
    try {
      await openUrl(url);
    } catch (err) {
      await showError(err, `Could not open ${url}`);
    }
  }
}
