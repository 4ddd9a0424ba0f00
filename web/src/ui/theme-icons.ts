// Illustrations in a light and a dark drawing: a still PNG for empty states
// and dialogs, an animated GIF while something is being worked on. The
// system's colour scheme picks the drawing.
import { h } from './dom';

export type Topic =
  | 'analytics' | 'calendar' | 'deploy' | 'document' | 'favorites' | 'files' | 'inbox' | 'links'
  | 'media' | 'notifications' | 'payments' | 'people' | 'projects' | 'search' | 'tasks' | 'trash';

const files = import.meta.glob('../assets/icons/*.{png,gif}', { eager: true, query: '?url', import: 'default' }) as Record<
  string,
  string
>;

function url(topic: Topic, theme: 'light' | 'dark', animated: boolean): string {
  return files[`../assets/icons/${topic}-${theme}.${animated ? 'gif' : 'png'}`] ?? '';
}

export function themeIcon(topic: Topic, className = 'theme-icon', animated = false): HTMLElement {
  return h(
    'picture',
    { class: className },
    h('source', { srcset: url(topic, 'dark', animated), media: '(prefers-color-scheme: dark)' }),
    h('img', { src: url(topic, 'light', animated), alt: '', draggable: 'false' }),
  );
}
