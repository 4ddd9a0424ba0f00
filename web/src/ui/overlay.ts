// Modal dialogs, messages, busy indication and toasts, drawn by the page
// (themed like the rest, and reachable by the window tests without native
// dialogs). Native dialogs are used only to choose files and folders.

import { describeError } from '../logic/errors';
import { h, svgIcon } from './dom';
import { I } from './icons';
import { themeIcon, type Topic } from './theme-icons';

export interface ModalButton {
  label: string;
  value: string;
  kind?: 'primary' | 'danger' | 'default';
}

export interface ModalOptions {
  title: string;
  body: Node | string | (Node | string)[];
  buttons: ModalButton[];
  /** Called when a button other than "cancel" is pressed; answering false keeps the dialog open. */
  validate?: (value: string) => boolean | Promise<boolean>;
  wide?: boolean;
  className?: string;
  /** Test id of the dialog, beside "modal" which every dialog has. */
  testid?: string;
}

let layer: HTMLElement | null = null;
let openCount = 0;

function overlayLayer(): HTMLElement {
  if (!layer) {
    layer = h('div', { class: 'modal-layer' });
    document.body.append(layer);
  }
  return layer;
}

export function modalOpen(): boolean {
  return openCount > 0;
}

/** Shows a dialog; resolves with the pressed button's value, or null on Escape / cancel. */
export function showModal(opts: ModalOptions): Promise<string | null> {
  return new Promise((resolve) => {
    const previous = document.activeElement as HTMLElement | null;
    const buttons = opts.buttons.map((b) =>
      h(
        'button',
        {
          type: 'button',
          class: `btn ${b.kind ?? 'default'}`,
          'data-testid': b.kind === 'primary' ? 'modal-button primary' : 'modal-button',
          dataset: { value: b.value },
        },
        b.label,
      ),
    );
    const body = h('div', { class: 'modal-body', 'data-testid': 'modal-body' });
    for (const part of Array.isArray(opts.body) ? opts.body : [opts.body]) {
      body.append(typeof part === 'string' ? h('p', null, part) : part);
    }
    const dialog = h(
      'div',
      {
        class: `modal ${opts.wide ? 'wide' : ''} ${opts.className ?? ''}`,
        'data-testid': opts.testid ? `modal ${opts.testid}` : 'modal',
        role: 'dialog',
        'aria-modal': 'true',
        'aria-label': opts.title,
      },
      h('div', { class: 'modal-title', 'data-testid': 'modal-title' }, opts.title),
      body,
      h('div', { class: 'modal-buttons', 'data-testid': 'modal-buttons' }, buttons),
    );
    const backdrop = h('div', { class: 'modal-backdrop' }, dialog);
    overlayLayer().append(backdrop);
    openCount++;
    let busy = false;

    const finish = (value: string | null) => {
      backdrop.remove();
      openCount--;
      document.removeEventListener('keydown', onKey, true);
      previous?.focus?.();
      resolve(value);
    };
    const press = async (value: string) => {
      if (busy) return;
      if (value !== 'cancel' && opts.validate) {
        busy = true;
        let ok = false;
        try {
          ok = await opts.validate(value);
        } finally {
          busy = false;
        }
        if (!ok) return;
      }
      finish(value === 'cancel' ? null : value);
    };
    const onKey = (e: KeyboardEvent) => {
      if (!backdrop.isConnected) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        finish(null);
      } else if (e.key === 'Enter' && !(e.target instanceof HTMLTextAreaElement) && !(e.target instanceof HTMLButtonElement)) {
        const primary = opts.buttons.find((b) => b.kind === 'primary');
        if (primary) {
          e.preventDefault();
          e.stopPropagation();
          void press(primary.value);
        }
      } else if (e.key === 'Tab') {
        // keep focus inside the dialog
        const focusable = [...dialog.querySelectorAll<HTMLElement>('button, input, select, textarea, [tabindex]')].filter(
          (el) => !(el as HTMLInputElement).disabled,
        );
        if (!focusable.length) return;
        const first = focusable[0];
        const last = focusable[focusable.length - 1];
        if (e.shiftKey && document.activeElement === first) {
          e.preventDefault();
          last.focus();
        } else if (!e.shiftKey && document.activeElement === last) {
          e.preventDefault();
          first.focus();
        }
      }
      // Keys typed in a dialog never reach the application's shortcuts.
      if (e.ctrlKey || e.metaKey) e.stopPropagation();
    };
    document.addEventListener('keydown', onKey, true);
    buttons.forEach((b) => b.addEventListener('click', () => void press(b.dataset.value!)));
    const focusTarget =
      dialog.querySelector<HTMLElement>('[autofocus], input, select, textarea') ??
      buttons.find((b) => b.classList.contains('primary')) ??
      buttons[buttons.length - 1];
    setTimeout(() => {
      focusTarget?.focus();
      if (focusTarget instanceof HTMLInputElement) focusTarget.select();
    }, 0);
  });
}

export async function messageBox(title: string, text: string | Node, detail?: string | null): Promise<void> {
  const body: (Node | string)[] = [typeof text === 'string' ? h('p', null, text) : text];
  if (detail) body.push(h('pre', { class: 'detail' }, detail));
  await showModal({ title, body, buttons: [{ label: 'OK', value: 'ok', kind: 'primary' }] });
}

/** The usual buttons of a dialog: Cancel, and the one that does its work (answering "ok" unless `value` says otherwise). */
export function cancelOr(label: string, kind: ModalButton['kind'] = 'primary', value = 'ok'): ModalButton[] {
  return [
    { label: 'Cancel', value: 'cancel' },
    { label, value, kind },
  ];
}

export async function confirmBox(title: string, text: string, okLabel: string, danger = false): Promise<boolean> {
  const r = await showModal({ title, body: text, buttons: cancelOr(okLabel, danger ? 'danger' : 'primary') });
  return r === 'ok';
}

/** Shows a failed call as a readable message. `what` says what was being done ("Could not save “a.pdf”"). */
export async function showError(err: unknown, what?: string): Promise<void> {
  const info = describeError(err);
  if (info.code === 'CANCELLED') return;
  const body = h('div', { class: 'error-body' }, h('p', null, info.text));
  await messageBox(what ?? 'Something went wrong', body, info.detail);
}

// ---- Busy indication ------------------------------------------------------

let busyEl: HTMLElement | null = null;
let busyDepth = 0;

/** Runs a call that cannot be cancelled, showing a busy panel when it takes more than a moment. */
export async function busy<T>(label: string, work: Promise<T>, topic: Topic = 'tasks'): Promise<T> {
  busyDepth++;
  const timer = setTimeout(() => {
    if (!busyEl) {
      busyEl = h(
        'div',
        { class: 'busy-layer', 'data-testid': 'busy-layer' },
        h('div', { class: 'busy', role: 'status' }, themeIcon(topic, 'busy-icon', true), h('span', null, label)),
      );
      document.body.append(busyEl);
    } else {
      busyEl.querySelector('span')!.textContent = label;
    }
  }, 250);
  try {
    return await work;
  } finally {
    clearTimeout(timer);
    busyDepth--;
    if (busyDepth === 0 && busyEl) {
      busyEl.remove();
      busyEl = null;
    }
  }
}

export interface ProgressPanel {
  set(done: number, total: number, text?: string): void;
  close(): void;
}

/** A progress panel with a bar and, when `onCancel` is given, a Cancel button. */
export function progressPanel(title: string, onCancel?: () => void, topic: Topic = 'deploy'): ProgressPanel {
  const bar = h('div', { class: 'bar-fill' });
  const text = h('div', { class: 'progress-text', 'data-testid': 'progress-text' }, '');
  const cancel = onCancel
    ? h('button', { type: 'button', class: 'btn default', 'data-testid': 'modal-button', onclick: () => onCancel() }, 'Cancel')
    : null;
  const panel = h(
    'div',
    { class: 'modal-backdrop' },
    h(
      'div',
      { class: 'modal progress-modal', 'data-testid': 'modal progress-modal', role: 'dialog', 'aria-label': title },
      h('div', { class: 'modal-title', 'data-testid': 'modal-title' }, title),
      themeIcon(topic, 'progress-icon', true),
      h('div', { class: 'bar' }, bar),
      text,
      cancel ? h('div', { class: 'modal-buttons', 'data-testid': 'modal-buttons' }, cancel) : null,
    ),
  );
  overlayLayer().append(panel);
  openCount++;
  return {
    set(done, total, t) {
      const f = total > 0 ? Math.min(1, done / total) : 0;
      bar.style.width = `${(f * 100).toFixed(1)}%`;
      text.textContent = t ?? `${Math.round(f * 100)}%`;
    },
    close() {
      if (panel.isConnected) {
        panel.remove();
        openCount--;
      }
    },
  };
}

// ---- Toasts ---------------------------------------------------------------

let toastBox: HTMLElement | null = null;

export function toast(text: string, opts: { action?: string; onAction?: () => void; timeout?: number } = {}): void {
  if (!toastBox) {
    toastBox = h('div', { class: 'toasts', role: 'status', 'aria-live': 'polite' });
    document.body.append(toastBox);
  }
  const el = h('div', { class: 'toast', 'data-testid': 'toast' }, h('span', null, text));
  if (opts.action && opts.onAction) {
    el.append(
      h(
        'button',
        {
          type: 'button',
          class: 'btn link',
          'data-testid': 'toast-action',
          onclick: () => {
            el.remove();
            opts.onAction!();
          },
        },
        opts.action,
      ),
    );
  }
  const close = h('button', { type: 'button', class: 'icon-btn small', 'data-testid': 'toast-dismiss', title: 'Dismiss', onclick: () => el.remove() });
  close.append(svgIcon(I.close));
  el.append(close);
  toastBox.append(el);
  // A message does not go from under the pointer: a person reaching for its
  // button would click where it was (and nothing would happen).
  const timeout = opts.timeout ?? 5000;
  let timer = setTimeout(() => el.remove(), timeout);
  el.addEventListener('mouseenter', () => clearTimeout(timer));
  el.addEventListener('mouseleave', () => {
    clearTimeout(timer);
    timer = setTimeout(() => el.remove(), Math.min(timeout, 3000));
  });
}
