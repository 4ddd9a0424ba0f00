// What filling on the page knows of a document's form: the fields as last
// listed, the values typed since, and the writes of those values, one after
// another in the order they were typed. Editors open from what is known at
// once (a key typed right after Tab must find the next field's editor), and
// the engine catches up behind them.

import { api } from '../../api';
import type { DocView } from '../../ui/docview';
import type { Editor } from '../../ui/editor';
import { formsApi } from './commands';
import { showFormError } from './fill';
import { fieldLabel, initialValue, inputFor, sameValue, type FieldValue, type FormField } from './model';

export class FormSession {
  /** The fields as last listed. Their places and order do not change with the values written here. */
  fields: FormField[] = [];
  /** The revision the listing describes. */
  private listedAt = -1;
  /** Values written (or on their way) since the listing, which it does not show yet. */
  private typed = new Map<string, FieldValue>();
  /** Revisions that only this session's writes made since the listing. */
  private own = new Set<number>();
  private writes: Promise<unknown> = Promise.resolve();
  private pending = 0;
  private listing: Promise<FormField[]> | null = null;

  constructor(private readonly view: DocView) {}

  /** Takes a listing of the document's current revision. */
  noteListing(fields: FormField[], revision: number): void {
    this.fields = fields;
    this.listedAt = revision;
    this.own.clear();
    if (!this.pending) this.typed.clear();
  }

  /**
   * Whether what is known still stands: the document has changed only by the
   * values written here. Undo, a reset or any other edit makes it stale.
   */
  get current(): boolean {
    const r = this.view.state.revision;
    return r === this.listedAt || this.own.has(r) || this.pending > 0;
  }

  /** The fields as the document now has them; listed again when something else changed it. */
  async refresh(): Promise<FormField[]> {
    if (this.current) return this.fields;
    if (!this.listing) {
      const revision = this.view.state.revision;
      this.listing = formsApi.list(this.view.id).then(
        (fields) => {
          this.listing = null;
          if (this.view.state.revision === revision) this.noteListing(fields, revision);
          return fields;
        },
        (err) => {
          this.listing = null;
          throw err;
        },
      );
    }
    return this.listing;
  }

  /** The value a field shows now: the last one typed, else the listed one. */
  value(field: FormField): FieldValue {
    return this.typed.get(field.id) ?? initialValue(field);
  }

  /**
   * Writes a field's value into the document after the writes before it
   * (one undo step each). The value counts as the field's at once.
   */
  commit(ed: Editor, field: FormField, value: FieldValue): Promise<boolean> {
    if (sameValue(this.value(field), value)) return this.writes.then(() => true);
    const before = this.typed.has(field.id) ? this.typed.get(field.id)! : null;
    this.typed.set(field.id, value);
    this.pending++;
    const done = this.writes.then(async () => {
      let refused: unknown = null;
      const state = await ed.edit(this.view, 'Could not fill in the field', async () => {
        try {
          return await formsApi.set(this.view.id, field.id, inputFor(field, value));
        } catch (err) {
          refused = err;
          return api.state(this.view.id);
        }
      });
      this.pending--;
      if (state && !refused) {
        this.own.add(state.revision);
        return true;
      }
      // Not written: the field shows what the document holds.
      if (this.typed.get(field.id) === value) {
        if (before === null) this.typed.delete(field.id);
        else this.typed.set(field.id, before);
      }
      if (refused) await showFormError(refused, `Could not fill in “${fieldLabel(field)}”`);
      return false;
    });
    this.writes = done.catch(() => false);
    return done;
  }

  /** Resolves once every value typed so far is in the document. */
  settled(): Promise<unknown> {
    return this.writes;
  }
}

const sessions = new WeakMap<DocView, FormSession>();

export function formSession(view: DocView): FormSession {
  let s = sessions.get(view);
  if (!s) {
    s = new FormSession(view);
    sessions.set(view, s);
  }
  return s;
}
