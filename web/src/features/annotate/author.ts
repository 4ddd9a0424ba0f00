// The name new comments carry. The person can set it (in the Comments pane);
// until then the engine writes the account's full name.

import { api } from '../../api';
import type { AnnotationSpec } from './logic';

const KEY = 'qv.author';
// The name as last set in this window, for when there is no storage.
let current: string | null = null;

/** The name the person chose, trimmed; empty for the default. */
export function chosenAuthor(): string {
  if (current !== null) return current;
  try {
    return (localStorage.getItem(KEY) ?? '').trim();
  } catch {
    return '';
  }
}

/** Keeps the name for new comments; an empty one goes back to the default. */
export function setAuthor(name: string): void {
  current = name.trim();
  try {
    if (name.trim()) localStorage.setItem(KEY, name.trim());
    else localStorage.removeItem(KEY);
  } catch {
    // Without storage the name holds until the window closes.
  }
}

/** An add's spec with the chosen name; none chosen, the engine's default stands. */
export function withAuthor(spec: AnnotationSpec): AnnotationSpec {
  const name = chosenAuthor();
  return name && !spec.author ? { ...spec, author: name } : spec;
}

let defaultName: Promise<string> | null = null;

/** The name new comments carry when none is chosen (the account's full name), or empty. */
export function defaultAuthor(): Promise<string> {
  defaultName ??= api.appInfo().then(
    (info) => info.userName ?? '',
    () => '',
  );
  return defaultName;
}
