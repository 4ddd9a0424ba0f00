import './styles.css';
import { hasBridge } from './bridge';
import { App } from './ui/app';

const mount = document.getElementById('app')!;
if (!hasBridge()) {
  mount.textContent = 'Quorvane PDF: this page runs inside the application window.';
} else {
  const app = new App(mount);
  void app.init();
}
