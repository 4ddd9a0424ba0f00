import './styles.css';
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
  const app = new App(mount);
  performance.mark('qv-app-built');
  void app.init();
}
