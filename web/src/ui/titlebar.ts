// The window's title bar: the application menu button, the shown document's
// name, the update badge and the window buttons. The window has no system
// decorations, so a drag here moves it and a double click maximises it.

import type { UpdateStatus } from '../api';
import { windowControls } from '../bridge';
import type { DocView } from './docview';
import { button, h, svgIcon } from './dom';
import { I } from './icons';
import { showError } from './overlay';
import { menuButton } from './tooltip';

const PRODUCT = 'Quorvane PDF';

export interface TitleBarHost {
  showAppMenu(anchor: HTMLElement): void;
  showUpdates(): void;
  requestClose(): void;
  /** Sets a state class ("maximized", "fullscreen") on the window's root element. */
  windowState(name: string, on: boolean): void;
}

export class TitleBar {
  readonly el: HTMLElement;
  private readonly titleText: HTMLElement;
  private readonly updateBadge: HTMLButtonElement;
  private readonly maxBtn: HTMLButtonElement;

  constructor(private readonly host: TitleBarHost) {
    this.titleText = h('div', { class: 'title-text' }, PRODUCT);
    this.updateBadge = button('Update available', () => host.showUpdates(), {
      icon: I.update,
      class: 'btn update-badge',
    });
    this.updateBadge.hidden = true;
    this.maxBtn = button('', () => void this.toggleMaximize(), { icon: I.maximize, title: 'Maximise', class: 'win-btn' });
    const menuBtn: HTMLButtonElement = menuButton(button('', () => host.showAppMenu(menuBtn), { icon: I.menu, title: 'Menu', class: 'win-btn menu-btn' }));
    this.el = h(
      'header',
      { class: 'titlebar', 'data-testid': 'titlebar' },
      h('img', { class: 'app-icon', src: '/icon.svg', alt: '' }),
      menuBtn,
      h('div', { class: 'title-drag' }, this.titleText),
      this.updateBadge,
      button('', () => void windowControls.minimize().catch(() => null), { icon: I.minimize, title: 'Minimise', class: 'win-btn' }),
      this.maxBtn,
      button('', () => host.requestClose(), { icon: I.close, title: 'Close', class: 'win-btn close', testid: 'window-close' }),
    );
    this.el.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || (e.target as HTMLElement).closest('button')) return;
      if (e.detail >= 2) void this.toggleMaximize();
      else void windowControls.startDragging().catch(() => null);
    });
  }

  /** The shown document's name (marked while it has unsaved changes), in the bar and the window's title. */
  refresh(v: DocView | null): void {
    const text = v ? `${v.state.dirty ? '• ' : ''}${v.state.name} — ${PRODUCT}` : PRODUCT;
    this.titleText.textContent = text;
    document.title = text;
    void windowControls.setTitle(text).catch(() => null);
  }

  private async toggleMaximize(): Promise<void> {
    try {
      await windowControls.toggleMaximize();
    } catch {
      return;
    }
    await this.syncMaximized();
  }

  async syncMaximized(): Promise<void> {
    let max = false;
    try {
      max = await windowControls.isMaximized();
    } catch {
      return;
    }
    this.maxBtn.replaceChildren(svgIcon(max ? I.restore : I.maximize));
    this.maxBtn.title = max ? 'Restore' : 'Maximise';
    this.host.windowState('maximized', max);
  }

  async toggleFullscreen(): Promise<void> {
    try {
      const fs = await windowControls.isFullscreen();
      await windowControls.setFullscreen(!fs);
      this.host.windowState('fullscreen', !fs);
    } catch (err) {
      await showError(err, 'Could not change to full screen');
    }
  }

  showUpdateBadge(s: UpdateStatus | null): void {
    this.updateBadge.hidden = !s;
    if (s) this.updateBadge.title = `Quorvane PDF ${s.latest.trim()} is available`;
  }
}
