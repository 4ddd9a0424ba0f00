import './styles.css';
import { api } from './api';
import { hasBridge } from './bridge';
import { App } from './ui/app';

// The editing tools register themselves with the window (see ui/features.ts).
import.meta.glob('./features/*/index.ts', { eager: true });

// User-timing marks of the way to the first page, read by the window tests' start-up figures.
performance.mark('qv-bundle-run');
const mount = document.getElementById('app')!;
if (!hasBridge()) {
  mount.textContent = 'Quorvane PDF: this page runs inside the application window.';
} else {
  // Files named on the command line are asked for before the window is
  // built, so that the answer is on its way while the window is put together.
  const opened = api.openedFilesTake();
  const app = new App(mount);
  performance.mark('qv-app-built');
  void app.init(opened);
}
