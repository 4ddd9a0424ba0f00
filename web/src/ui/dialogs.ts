// Document properties, the update dialog and the About box.

import { api, type UpdateProgress, type UpdateStatus } from '../api';
import { listen } from '../bridge';
import { describeError } from '../logic/errors';
import { formatBytes, formatPdfDate } from '../logic/format';
import { describeSize } from '../logic/paper';
import { h } from './dom';
import type { DocView } from './docview';
import { busy, messageBox, progressPanel, showError, showModal } from './overlay';
import { themeIcon } from './theme-icons';

function table(rows: [string, string | Node | null][]): HTMLElement {
  return h(
    'table',
    { class: 'props' },
    h(
      'tbody',
      null,
      rows.map(([k, v]) => h('tr', null, h('th', { scope: 'row' }, k), h('td', null, v === null || v === '' ? h('span', { class: 'hint' }, '—') : v))),
    ),
  );
}

const yesNo = (v: boolean) => (v ? 'Yes' : 'No');
const allowed = (v: boolean) => (v ? 'Allowed' : 'Not allowed');

export async function showProperties(view: DocView): Promise<void> {
  let info;
  try {
    info = await busy('Reading document properties…', api.info(view.id), 'analytics');
  } catch (err) {
    await showError(err, 'Could not read the document properties');
    return;
  }
  const size = info.pageSize ? describeSize(info.pageSize[0], info.pageSize[1]) : null;
  await showModal({
    title: `Properties of “${view.state.name}”`,
    wide: true,
    body: [
      h('div', { class: 'props-head' }, themeIcon('analytics', 'dialog-icon'), h('div', null, h('strong', null, info.title ?? view.state.name), h('div', { class: 'hint' }, info.path))),
      h('h3', null, 'Description'),
      table([
        ['Title', info.title],
        ['Author', info.author],
        ['Subject', info.subject],
        ['Keywords', info.keywords],
        ['Created', info.created ? formatPdfDate(info.created) : null],
        ['Modified', info.modified ? formatPdfDate(info.modified) : null],
        ['Application', info.creator],
        ['PDF producer', info.producer],
      ]),
      h('h3', null, 'Document'),
      table([
        ['PDF version', info.version],
        ['Pages', String(info.pageCount)],
        ['Page size', size ? `${size}${info.pageCount > 1 ? ' (first page)' : ''}` : null],
        ['File size', `${formatBytes(info.fileSize)} (${info.fileSize.toLocaleString()} bytes)`],
        ['Location', info.path],
        ['Encrypted', yesNo(info.encrypted)],
        ['Has form fields', yesNo(info.hasForm)],
      ]),
      h('h3', null, 'Permissions'),
      table([
        ['Printing', allowed(info.canPrint)],
        ['Copying text and images', allowed(info.canCopy)],
        ['Changing the document', allowed(info.canModify)],
      ]),
    ],
    buttons: [{ label: 'Close', value: 'ok', kind: 'primary' }],
  });
}

// ---- Updates ------------------------------------------------------------------

export class Updates {
  status: UpdateStatus | null = null;
  private running = false;

  constructor(private readonly availableChanged: (status: UpdateStatus | null) => void) {}

  /** A check at start-up that says nothing unless a newer release exists. */
  async checkQuietly(): Promise<void> {
    try {
      this.status = await api.updateCheck();
      this.availableChanged(this.status.available ? this.status : null);
    } catch {
      // Offline or no release channel: nothing to tell.
    }
  }

  async showDialog(): Promise<void> {
    if (this.running) return;
    let status: UpdateStatus;
    try {
      status = await busy('Checking for updates…', api.updateCheck(), 'deploy');
    } catch (err) {
      await showError(err, 'Could not check for updates');
      return;
    }
    this.status = status;
    this.availableChanged(status.available ? status : null);
    if (!status.available) {
      await messageBox('Updates', h('div', { class: 'update-body' }, themeIcon('deploy', 'dialog-icon'), h('p', null, `Quorvane PDF ${status.current} is the latest version.`)));
      return;
    }
    const choice = await showModal({
      title: 'Update available',
      body: h(
        'div',
        { class: 'update-body' },
        themeIcon('notifications', 'dialog-icon'),
        h('div', null, h('p', null, `Quorvane PDF ${status.latest.trim()} is available. You have ${status.current}.`),
          h('p', { class: 'hint' }, status.ready ? 'The update is downloaded and ready to install.' : 'The application closes while the update installs; save your documents first.')),
      ),
      buttons: [
        { label: 'Later', value: 'cancel' },
        ...(status.ready ? [] : [{ label: 'Download', value: 'download' }]),
        { label: status.ready ? 'Install and restart' : 'Download and install', value: 'install', kind: 'primary' as const },
      ],
    });
    if (!choice) return;
    if (!status.ready) {
      if (!(await this.download())) return;
      if (choice === 'download') {
        const now = await showModal({
          title: 'Update ready',
          body: 'The update is downloaded. Install it now? The application closes while it installs.',
          buttons: [
            { label: 'Later', value: 'cancel' },
            { label: 'Install and restart', value: 'install', kind: 'primary' },
          ],
        });
        if (now !== 'install') return;
      }
    }
    await this.install();
  }

  private async download(): Promise<boolean> {
    this.running = true;
    const panel = progressPanel('Downloading the update');
    panel.set(0, 1, 'Starting…');
    const stop = listen('update-progress', (p) => {
      const { received, total } = p as UpdateProgress;
      panel.set(received, total, `${formatBytes(received)} of ${formatBytes(total)}`);
    });
    try {
      await api.updateDownload();
      if (this.status) this.status.ready = true;
      return true;
    } catch (err) {
      panel.close();
      await showError(err, 'Could not download the update');
      return false;
    } finally {
      stop();
      panel.close();
      this.running = false;
    }
  }

  private async install(): Promise<void> {
    this.running = true;
    try {
      // On success the application ends while the installer takes over.
      await busy('Starting the installer…', api.updateInstall(), 'deploy');
    } catch (err) {
      const info = describeError(err);
      await messageBox('Could not install the update', info.text, info.detail);
    } finally {
      this.running = false;
    }
  }
}

export async function showAbout(): Promise<void> {
  let version = '';
  let pdfium: string | null = null;
  let dataDir = '';
  try {
    const info = await api.appInfo();
    version = info.version;
    pdfium = info.pdfium;
    dataDir = info.dataDir;
  } catch {
    // shown without the figures
  }
  const licences = h('pre', { class: 'licences', hidden: true });
  const show = h('button', { type: 'button', class: 'btn link' }, 'Show licences');
  show.addEventListener('click', async () => {
    if (licences.hidden) {
      try {
        licences.textContent = (await api.appLicenses()) || 'No licence texts were found beside the PDF engine.';
      } catch (err) {
        licences.textContent = describeError(err).text;
      }
    }
    licences.hidden = !licences.hidden;
    show.textContent = licences.hidden ? 'Show licences' : 'Hide licences';
  });
  await showModal({
    title: 'About Quorvane PDF',
    wide: true,
    body: [
      h('div', { class: 'about-head' }, h('img', { src: '/icon.svg', alt: '', class: 'about-icon' }), h('div', null, h('strong', null, 'Quorvane PDF'), h('div', null, `Version ${version || 'unknown'}`))),
      table([
        ['PDF engine', pdfium ?? 'not found'],
        ['Data folder', dataDir || null],
      ]),
      show,
      licences,
    ],
    buttons: [{ label: 'Close', value: 'ok', kind: 'primary' }],
  });
}
