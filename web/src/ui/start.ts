// The start screen: open a file, merge files, and the recent files from the
// library (files that are gone are shown as such and can be forgotten).

import { api, type RecentFile } from '../api';
import { describeError } from '../logic/errors';
import { dirName, formatOpenedAt } from '../logic/format';
import { button, h } from './dom';
import { I } from './icons';
import { confirmBox, showError } from './overlay';
import { themeIcon, type Topic } from './theme-icons';

export interface StartHost {
  openDialog(): void;
  openPath(path: string): void;
  merge(): void;
  /** Further actions offered by the editing tools. */
  actions(): { label: string; hint: string; topic: Topic; run(): void }[];
}

export class StartScreen {
  readonly el: HTMLElement;
  private readonly list: HTMLElement;
  private readonly clearBtn: HTMLButtonElement;
  private readonly version: HTMLElement;

  constructor(private readonly host: StartHost) {
    this.list = h('div', { class: 'recent-list', role: 'list' });
    this.clearBtn = button('Clear list', () => void this.clearAll(), { class: 'btn link' });
    this.version = h('div', { class: 'start-version' });
    const openBtn = h(
      'button',
      { type: 'button', class: 'start-action primary', 'data-testid': 'start-action', onclick: () => host.openDialog() },
      themeIcon('files', 'start-icon'),
      h('span', null, h('strong', null, 'Open a PDF…'), h('small', null, 'Ctrl+O, or drop files on the window')),
    );
    const mergeBtn = h(
      'button',
      { type: 'button', class: 'start-action', 'data-testid': 'start-action', onclick: () => host.merge() },
      themeIcon('links', 'start-icon'),
      h('span', null, h('strong', null, 'Merge files…'), h('small', null, 'Join several PDFs into one')),
    );
    this.el = h(
      'section',
      { class: 'start' },
      h(
        'div',
        { class: 'start-inner' },
        h(
          'div',
          { class: 'start-side' },
          h('div', { class: 'start-brand' }, themeIcon('document', 'brand-icon'), h('h1', null, 'Quorvane PDF')),
          openBtn,
          mergeBtn,
          ...host.actions().map((a) =>
            h(
              'button',
              { type: 'button', class: 'start-action', 'data-testid': 'start-action', onclick: () => a.run() },
              themeIcon(a.topic, 'start-icon'),
              h('span', null, h('strong', null, a.label), h('small', null, a.hint)),
            ),
          ),
          this.version,
        ),
        h(
          'div',
          { class: 'start-recent' },
          h('div', { class: 'recent-head' }, h('h2', null, 'Recent files'), this.clearBtn),
          this.list,
        ),
      ),
    );
  }

  setVersion(text: string): void {
    this.version.textContent = text;
  }

  async refresh(): Promise<void> {
    let files: RecentFile[];
    try {
      files = await api.libraryRecent();
    } catch (err) {
      this.list.replaceChildren(h('div', { class: 'recent-empty' }, describeError(err).text));
      return;
    }
    this.clearBtn.hidden = files.length === 0;
    if (!files.length) {
      this.list.replaceChildren(
        h(
          'div',
          { class: 'recent-empty' },
          themeIcon('inbox', 'empty-icon'),
          h('p', null, 'Documents you open will be listed here.'),
        ),
      );
      return;
    }
    this.list.replaceChildren(...files.map((f) => this.item(f)));
  }

  private item(f: RecentFile): HTMLElement {
    const meta: string[] = [];
    if (f.pageCount) meta.push(`${f.pageCount} page${f.pageCount === 1 ? '' : 's'}`);
    if (f.lastPage > 0) meta.push(`last read page ${f.lastPage + 1}`);
    const when = formatOpenedAt(f.openedAt);
    if (when) meta.push(when);
    const forget = button('', () => void this.forget(f.path), {
      icon: I.close,
      title: 'Remove from the list',
      class: 'icon-btn small forget',
    });
    const open = h(
      'button',
      {
        type: 'button',
        class: 'recent-open',
        'data-testid': 'recent-open',
        disabled: !f.exists,
        title: f.exists ? f.path : `${f.path} (not found)`,
      },
      themeIcon('document', 'recent-icon'),
      h(
        'span',
        { class: 'recent-text' },
        h('span', { class: 'recent-name', 'data-testid': 'recent-name' }, f.name),
        h('span', { class: 'recent-path' }, dirName(f.path)),
        h('span', { class: 'recent-meta' }, f.exists ? meta.join(' · ') : 'File not found: it was moved, renamed or deleted'),
      ),
    );
    open.addEventListener('click', () => this.host.openPath(f.path));
    return h('div', { class: `recent-item ${f.exists ? '' : 'missing'}`, 'data-testid': 'recent-item', role: 'listitem' }, open, forget);
  }

  private async forget(path: string): Promise<void> {
    try {
      await api.libraryForget(path);
    } catch (err) {
      await showError(err, 'Could not update the list');
    }
    await this.refresh();
  }

  private async clearAll(): Promise<void> {
    if (!(await confirmBox('Clear recent files', 'Remove every file from the list of recent files? The files themselves are not touched, and bookmarks are kept.', 'Clear list', true))) return;
    try {
      await api.libraryClearRecent();
    } catch (err) {
      await showError(err, 'Could not clear the list');
    }
    await this.refresh();
  }
}
