// The one way to the native side. The window shell injects `window.qv` before
// the page's scripts run; everything here is a typed wrapper around it, and
// tests replace it with `createMockBridge`.

export interface QvChannel {
  readonly id: number;
  toJSON(): string;
  close(): void;
}

export interface QvBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  channel(handler: (event: unknown) => void): QvChannel;
  /**
   * Hands back a raw answer's buffer that nothing reads any more: a later
   * answer of its size may be read into it, sparing the memory a new one
   * takes to make ready. Nothing may hold it after.
   */
  recycle?(buffer: ArrayBuffer): void;
}

declare global {
  interface Window {
    qv?: QvBridge;
  }
}

let current: QvBridge | null = null;

/** Replaces the bridge (tests, or a page opened outside the application). */
export function setBridge(bridge: QvBridge | null): void {
  current = bridge;
}

export function bridge(): QvBridge {
  if (current) return current;
  if (typeof window !== 'undefined' && window.qv) return window.qv;
  throw new Error('The native bridge is not available');
}

export function hasBridge(): boolean {
  return current !== null || (typeof window !== 'undefined' && !!window.qv);
}

export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke(cmd, args) as Promise<T>;
}

export function listen(event: string, handler: (payload: unknown) => void): () => void {
  return bridge().listen(event, handler);
}

export function channel(handler: (event: unknown) => void): QvChannel {
  return bridge().channel(handler);
}

/** See QvBridge.recycle. */
export function recycle(buffer: ArrayBuffer): void {
  if (hasBridge()) bridge().recycle?.(buffer);
}

// ---- Shell services -------------------------------------------------------

const MAIN = { label: 'main' };

export const windowControls = {
  minimize: () => invoke<null>('plugin:window|minimize', MAIN),
  toggleMaximize: () => invoke<null>('plugin:window|toggle_maximize', MAIN),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized', MAIN),
  isFullscreen: () => invoke<boolean>('plugin:window|is_fullscreen', MAIN),
  setFullscreen: (value: boolean) => invoke<null>('plugin:window|set_fullscreen', { ...MAIN, value }),
  close: () => invoke<null>('plugin:window|close', MAIN),
  destroy: () => invoke<null>('plugin:window|destroy', MAIN),
  startDragging: () => invoke<null>('plugin:window|start_dragging', MAIN),
  setTitle: (value: string) => invoke<null>('plugin:window|set_title', { ...MAIN, value }),
  theme: () => invoke<'light' | 'dark'>('plugin:window|theme', MAIN),
};

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** Normalises the open dialog's answer (a path, a list, or null) to a list. */
export async function openDialog(options: OpenDialogOptions): Promise<string[]> {
  const answer = await invoke<string | string[] | null>('plugin:dialog|open', { options });
  if (answer == null) return [];
  return Array.isArray(answer) ? answer : [answer];
}

export async function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  const answer = await invoke<string | null>('plugin:dialog|save', { options });
  return answer ?? null;
}

export function openUrl(url: string): Promise<null> {
  return invoke<null>('plugin:opener|open_url', { url });
}

// ---- Mock for tests -------------------------------------------------------

export type MockHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface MockBridge extends QvBridge {
  /** Every call in order, for assertions. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  handle(cmd: string, handler: MockHandler): void;
  emit(event: string, payload: unknown): void;
  /** Sends an event to the channel that was passed as `onEvent` of a call. */
  send(channelId: number, event: unknown): void;
  openChannels(): number[];
}

export function createMockBridge(handlers: Record<string, MockHandler> = {}): MockBridge {
  const table = new Map<string, MockHandler>(Object.entries(handlers));
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const channels = new Map<number, (event: unknown) => void>();
  let nextChannel = 1;
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  return {
    calls,
    handle(cmd, handler) {
      table.set(cmd, handler);
    },
    async invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      const handler = table.get(cmd);
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set!.delete(handler);
    },
    channel(handler) {
      const id = nextChannel++;
      channels.set(id, handler);
      return {
        id,
        toJSON: () => `__QV_CHANNEL__:${id}`,
        close: () => {
          channels.delete(id);
        },
      };
    },
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
    send(channelId, event) {
      channels.get(channelId)?.(event);
    },
    openChannels: () => [...channels.keys()],
  };
}
