// Choosing the two versions to compare: open documents or files from disk,
// a swap button, and whether to compare how the pages look as well.

import { api, type DocState } from '../../api';
import { openDialog } from '../../bridge';
import { errorCode } from '../../logic/errors';
import { baseName } from '../../logic/format';
import { h, svgIcon } from '../../ui/dom';
import type { DocView } from '../../ui/docview';
import { askPassword, errorLine, field } from '../../ui/forms';
import { I } from '../../ui/icons';
import { busy, cancelOr, messageBox, showError, showModal } from '../../ui/overlay';

const PDF_FILTER = [{ name: 'PDF documents', extensions: ['pdf', 'PDF'] }];
// An arrow up beside an arrow down.
const SWAP_ICON = 'M8 20V4M4 8l4-4 4 4|M16 4v16M12 16l4 4 4-4';

// Every document opened in a tab, in the order they opened; a closed one has left the page.
const opened: DocView[] = [];

export function noteOpened(view: DocView): void {
  opened.push(view);
}

export function openViews(): DocView[] {
  for (let i = opened.length - 1; i >= 0; i--) if (!opened[i].el.isConnected) opened.splice(i, 1);
  return [...opened];
}

/** A side of the comparison: an open document, or a file to open first. */
type Choice = { kind: 'doc'; view: DocView } | { kind: 'file'; path: string };

// The file last compared as the revised version, offered again.
let lastRevised: string | null = null;

/**
 * The revised version offered first: the file compared last time (the open
 * document when it is open), unless it is the original itself; otherwise
 * none, so that the person chooses it rather than finding a tab that
 * happened to be open.
 */
export function initialRevised(last: string | null, original: DocView | null, open: readonly DocView[]): Choice | null {
  if (!last || original?.state.path === last) return null;
  const view = open.find((v) => v.state.path === last);
  return view ? { kind: 'doc', view } : { kind: 'file', path: last };
}

/**
 * A compared document: one open in a tab, or a file opened for the
 * comparison alone (no tab; closed again with `release`).
 */
export interface CompareDoc {
  readonly id: number;
  readonly state: DocState;
  /** Whether the document is still open. */
  readonly el: { readonly isConnected: boolean };
}

export interface Chosen {
  a: CompareDoc;
  b: CompareDoc;
  visual: boolean;
  /** Closes what was opened for the comparison alone. */
  release(): void;
}

function choiceKey(c: Choice): string {
  return c.kind === 'doc' ? `doc:${c.view.id}` : `file:${c.path}`;
}

/** One side's picker: a list of the open documents and the files chosen, and a button for another file. */
class SidePicker {
  readonly select: HTMLSelectElement;
  readonly browse: HTMLButtonElement;
  private choices: Choice[] = [];

  constructor(
    private readonly title: string,
    initial: Choice | null,
    private readonly changed: () => void,
  ) {
    this.select = h('select', { class: 'cmp-pick', 'data-testid': 'cmp-pick' });
    this.select.addEventListener('change', changed);
    this.browse = h('button', { type: 'button', class: 'btn cmp-browse', 'data-testid': 'cmp-browse', title: `Choose the ${title.toLowerCase()} from a file` });
    this.browse.append(svgIcon(I.open), h('span', null, 'Choose file…'));
    this.browse.addEventListener('click', () => void this.chooseFile());
    for (const v of openViews()) this.choices.push({ kind: 'doc', view: v });
    if (initial && !this.choices.some((c) => choiceKey(c) === choiceKey(initial))) this.choices.push(initial);
    this.fill(initial ? choiceKey(initial) : '');
  }

  get value(): Choice | null {
    return this.choices.find((c) => choiceKey(c) === this.select.value) ?? null;
  }

  set value(c: Choice | null) {
    if (c && !this.choices.some((x) => choiceKey(x) === choiceKey(c))) this.choices.push(c);
    this.fill(c ? choiceKey(c) : '');
  }

  private fill(selected: string): void {
    const options = this.choices.map((c) =>
      h(
        'option',
        { value: choiceKey(c), selected: choiceKey(c) === selected },
        c.kind === 'doc' ? c.view.state.name : `${baseName(c.path)} (from disk)`,
      ),
    );
    if (!selected) options.unshift(h('option', { value: '', selected: true, disabled: true }, 'Choose a document…'));
    this.select.replaceChildren(...options);
  }

  private async chooseFile(): Promise<void> {
    const [path] = await openDialog({ title: `Choose the ${this.title.toLowerCase()}`, filters: PDF_FILTER });
    if (!path) return;
    // A file that is open already is the open document, edits and all.
    const open = openViews().find((v) => v.state.path === path);
    this.value = open ? this.choices.find((c) => c.kind === 'doc' && c.view === open)! : { kind: 'file', path };
    this.changed();
  }
}

/** Asks for the two versions; files chosen from disk are opened without a tab. Null when the person cancels. */
export async function chooseDocuments(current: DocView | null): Promise<Chosen | null> {
  const err = errorLine();
  const a = new SidePicker('Original', current ? { kind: 'doc', view: current } : null, () => err.show(null));
  const b = new SidePicker('Revised version', initialRevised(lastRevised, current, openViews()), () => err.show(null));
  const swap = h('button', { type: 'button', class: 'btn cmp-swap', 'data-testid': 'cmp-swap', title: 'Swap the original and the revised version' });
  swap.append(svgIcon(SWAP_ICON), h('span', null, 'Swap'));
  swap.addEventListener('click', () => {
    const x = a.value;
    a.value = b.value;
    b.value = x;
    err.show(null);
  });
  const visual = h('input', { type: 'checkbox', checked: true });
  const row = (label: string, p: SidePicker, hint: string) => {
    p.select.setAttribute('aria-label', label);
    return field(label, h('div', { class: 'cmp-pick-line' }, p.select, p.browse), hint);
  };
  const ok = await showModal({
    title: 'Compare documents',
    className: 'cmp-choose',
      testid: 'cmp-choose',
    body: [
      h('p', { class: 'hint' }, 'Finds the words that were changed, added or removed, and the pages that were inserted or removed. Neither document is changed.'),
      row('Original', a, 'The older version'),
      h('div', { class: 'cmp-swap-row' }, swap),
      row('Revised version', b, 'The newer version'),
      h(
        'label',
        { class: 'check', 'data-testid': 'check' },
        visual,
        h('span', null, 'Also compare how the pages look (finds changed pictures and drawings; slower)'),
      ),
      err,
    ],
    buttons: cancelOr('Compare'),
    validate: () => {
      const x = a.value;
      const y = b.value;
      if (!x || !y) return err.show('Choose both the original and the revised version.'), false;
      if (choiceKey(x) === choiceKey(y)) {
        return err.show('Choose two different documents: the original and the revised version are the same.'), false;
      }
      return true;
    },
  });
  if (ok !== 'ok') return null;
  const [x, y] = [a.value!, b.value!];
  lastRevised = y.kind === 'doc' ? y.view.state.path : y.path;
  const opened: CompareDoc[] = [];
  const release = () => {
    for (const d of opened.splice(0)) {
      (d.el as { isConnected: boolean }).isConnected = false;
      void api.close(d.id).catch(() => false);
    }
  };
  const docA = await resolve(x, opened);
  const docB = docA && (await resolve(y, opened));
  if (!docA || !docB) return release(), null;
  if (docA.id === docB.id || docA.state.path === docB.state.path) {
    release();
    await messageBox('Compare documents', 'The original and the revised version are the same document. Choose two different documents.');
    return null;
  }
  return { a: docA, b: docB, visual: visual.checked, release };
}

/**
 * The document of a choice. A file from disk is opened for the comparison
 * alone: the dialog promises that neither document is changed, and a new
 * tab would be a change the person did not ask for. Null when it could not
 * be opened (the failure was shown) or the person gave up at the password.
 */
async function resolve(c: Choice, opened: CompareDoc[]): Promise<CompareDoc | null> {
  if (c.kind === 'doc') return c.view.el.isConnected ? c.view : null;
  // A file opened in a tab meanwhile is that document.
  const open = openViews().find((v) => v.state.path === c.path);
  if (open) return open;
  let password: string | undefined;
  for (;;) {
    try {
      const state = await busy(`Opening “${baseName(c.path)}”…`, api.open(c.path, password), 'document');
      const doc: CompareDoc = { id: state.id, state, el: { isConnected: true } };
      opened.push(doc);
      return doc;
    } catch (err) {
      const code = errorCode(err);
      if (code === 'PASSWORD_REQUIRED' || code === 'PASSWORD_INCORRECT') {
        const pw = await askPassword(baseName(c.path), code === 'PASSWORD_INCORRECT');
        if (pw === null) return null;
        password = pw;
        continue;
      }
      await showError(err, `Could not open “${baseName(c.path)}”`);
      return null;
    }
  }
}
