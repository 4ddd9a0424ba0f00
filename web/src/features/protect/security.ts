// The Security dialog: how the document is protected now, and new passwords
// and permissions (or none) applied as one undoable change of the open
// document, written to the file when it is saved.

import type { DocState } from '../../api';
import { invoke } from '../../bridge';
import { errorCode } from '../../logic/errors';
import { h } from '../../ui/dom';
import type { DocView } from '../../ui/docview';
import { errorLine, field } from '../../ui/forms';
import type { Editor } from '../../ui/editor';
import { busy, showError, showModal, toast } from '../../ui/overlay';
import {
  allowedOf,
  buildSecurityRequest,
  describeMethod,
  describeProtection,
  describeRequest,
  failureText,
  PERMISSIONS,
  type Allowed,
  type Permission,
  type SecurityChoice,
  type SecurityInfo,
  type SecurityOptions,
} from './logic';

const readInfo = (doc: number) => invoke<SecurityInfo>('pdf_security_info', { doc });
const applySecurity = (doc: number, options: SecurityOptions) => invoke<DocState>('pdf_security_apply', { doc, options });

function passwordInput(name: string): HTMLInputElement {
  return h('input', { type: 'password', autocomplete: 'new-password', spellcheck: false, name, class: 'pw-input' });
}

function check(label: string, checked: boolean, name: string): { el: HTMLElement; box: HTMLInputElement } {
  const box = h('input', { type: 'checkbox', checked, name });
  return { el: h('label', { class: 'check', 'data-testid': 'check' }, box, h('span', null, label)), box };
}

function summary(info: SecurityInfo): HTMLElement {
  const yesNo = (ok: boolean) => h('span', { class: ok ? 'sec-yes' : 'sec-no', 'data-testid': ok ? 'sec-yes' : 'sec-no' }, ok ? 'Allowed' : 'Not allowed');
  const allowed = allowedOf(info);
  return h(
    'div',
    { class: 'sec-status' },
    h('p', { class: 'sec-line', 'data-testid': 'sec-line' }, describeProtection(info)),
    h(
      'dl',
      { class: 'sec-facts' },
      h('dt', null, 'Encryption'),
      h('dd', { class: 'sec-method', 'data-testid': 'sec-method' }, describeMethod(info.method)),
      h('dt', null, 'Password in use'),
      h('dd', null, info.hasOpenPassword ? 'Yes' : 'No'),
      PERMISSIONS.flatMap((p) => [h('dt', null, p.label), h('dd', { dataset: { perm: p.key } }, yesNo(allowed[p.key]))]),
    ),
  );
}

/** Tools ▸ Security…: shows and changes the document's passwords and permissions. */
export async function securityDialog(ed: Editor, view: DocView): Promise<void> {
  let info: SecurityInfo;
  try {
    info = await busy('Reading the security…', readInfo(view.id), 'people');
  } catch (err) {
    await showError(err, 'Could not read the security of the document');
    return;
  }

  const openOn = check('Require a password to open the document', info.encrypted && info.hasOpenPassword, 'require-open');
  const openPw = passwordInput('open-password');
  const openConfirm = passwordInput('open-confirm');
  const openFields = h('div', { class: 'sec-indent' }, field('Open password', openPw), field('Confirm open password', openConfirm));

  const restrictOn = check('Restrict printing, copying and editing', info.encrypted && !info.fullAccess, 'restrict');
  const permPw = passwordInput('permissions-password');
  const permConfirm = passwordInput('permissions-confirm');
  const start: Allowed = info.encrypted && !info.fullAccess ? allowedOf(info) : { print: true, copy: false, edit: false };
  const allow = Object.fromEntries(
    PERMISSIONS.map((p) => {
      const c = check(p.label, start[p.key], `allow-${p.key}`);
      c.el.title = p.hint;
      return [p.key, c];
    }),
  ) as Record<Permission, { el: HTMLElement; box: HTMLInputElement }>;
  const restrictFields = h(
    'div',
    { class: 'sec-indent' },
    field('Permissions password', permPw, 'Whoever knows it can lift the restrictions and change the security.'),
    field('Confirm permissions password', permConfirm),
    h('div', { class: 'sec-allow' }, h('div', { class: 'sec-allow-title' }, 'Readers may:'), PERMISSIONS.map((p) => allow[p.key].el)),
  );

  // A document opened with its open password alone must prove the permissions password first.
  const currentPw = info.fullAccess ? null : passwordInput('current-password');
  const currentField = currentPw
    ? field('Current permissions password', currentPw, 'This document restricts what you may do; its permissions password is needed to change its security.')
    : null;

  const show = check('Show passwords', false, 'show-passwords');
  const allPasswords = (): HTMLInputElement[] => [openPw, openConfirm, permPw, permConfirm, ...(currentPw ? [currentPw] : [])];
  show.box.addEventListener('change', () => allPasswords().forEach((i) => (i.type = show.box.checked ? 'text' : 'password')));

  const sync = () => {
    openFields.hidden = !openOn.box.checked;
    restrictFields.hidden = !restrictOn.box.checked;
  };
  openOn.box.addEventListener('change', sync);
  restrictOn.box.addEventListener('change', sync);
  sync();

  const err = errorLine();
  const choice = (): SecurityChoice => ({
    requireOpen: openOn.box.checked,
    openPassword: openPw.value,
    openConfirm: openConfirm.value,
    restrict: restrictOn.box.checked,
    permissionsPassword: permPw.value,
    permissionsConfirm: permConfirm.value,
    allowed: { print: allow.print.box.checked, copy: allow.copy.box.checked, edit: allow.edit.box.checked },
    currentPassword: currentPw?.value ?? '',
  });

  let applied: SecurityOptions | null = null;
  const pressed = await showModal({
    title: 'Security',
    className: 'protect-security',
    testid: 'protect-security',
    body: [
      summary(info),
      h('h3', null, info.encrypted ? 'Change the protection' : 'Protect this document'),
      currentField ?? '',
      openOn.el,
      openFields,
      restrictOn.el,
      restrictFields,
      show.el,
      h(
        'p',
        { class: 'hint' },
        'Protection is written with AES 256-bit encryption and replaces any earlier protection. ',
        'It takes effect in the file when you save the document. Forgotten passwords cannot be recovered.',
      ),
      err,
    ],
    buttons: [
      { label: 'Cancel', value: 'cancel' },
      ...(info.encrypted ? [{ label: 'Remove security', value: 'remove', kind: 'danger' as const }] : []),
      { label: 'Apply', value: 'apply', kind: 'primary' },
    ],
    validate: async (value) => {
      const req = buildSecurityRequest(choice(), info, value === 'remove');
      if ('error' in req) return err.show(req.error), false;
      err.show(null);
      // The edit runs while the dialog stays open, so a wrong current password can be typed again.
      const state = await ed.edit(view, 'Could not change the security', () =>
        applySecurity(view.id, req.options).catch((e: unknown) => {
          throw explain(e);
        }),
      );
      if (!state) return false;
      applied = req.options;
      return true;
    },
  });
  if (!pressed || !applied) return;
  toast(`${describeRequest(applied)} Save the document to write it to the file.`, { timeout: 8000 });
}

/** Gives the codes of this command a readable sentence in the error box. */
function explain(err: unknown): unknown {
  const code = errorCode(err);
  const text = failureText(code);
  if (!text) return err;
  const raw = (err as { message?: unknown }).message;
  return new Error(typeof raw === 'string' && raw !== code ? `${text} (${raw})` : text);
}
