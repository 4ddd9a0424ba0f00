import './styles.css';
import { hasBridge } from './bridge';
import { App } from './ui/app';

// The editing tools register themselves with the window (see ui/features.ts).
import.meta.glob('./features/*/index.ts', { eager: true });

const mount = document.getElementById('app')!;
if (!hasBridge()) {
  mount.textContent = 'Quorvane PDF: this page runs inside the application window.';
} else {
  const app = new App(mount);
  void app.init();
}
