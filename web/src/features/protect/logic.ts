// What the security and file-size dialogs decide, kept free of the DOM:
// the engine's answers read into words, the dialog's choices checked and
// turned into the commands' arguments, and the before/after sizes described.

import { formatBytes } from '../../logic/format';

/** The answer of pdf_security_info. */
export interface SecurityInfo {
  encrypted: boolean;
  method: '40bit' | '128bit' | 'aes256' | null;
  hasOpenPassword: boolean;
  canPrint: boolean;
  canCopy: boolean;
  canEdit: boolean;
  fullAccess: boolean;
}

/** The "options" of pdf_security_apply; absent keys take the engine's defaults. */
export interface SecurityOptions {
  openPassword?: string;
  permissionsPassword?: string;
  allowPrint?: boolean;
  allowCopy?: boolean;
  allowEdit?: boolean;
  currentPassword?: string;
}

export type Permission = 'print' | 'copy' | 'edit';

/** The permissions the document can withhold, as the dialog offers them. */
export const PERMISSIONS: { key: Permission; label: string; hint: string }[] = [
  { key: 'print', label: 'Print', hint: 'Print the document, at any quality.' },
  { key: 'copy', label: 'Copy text and images', hint: 'Select and copy content; reading aloud stays allowed.' },
  { key: 'edit', label: 'Edit', hint: 'Change pages and content, add comments and fill in forms.' },
];

export type Allowed = Record<Permission, boolean>;

export function allowedOf(info: SecurityInfo): Allowed {
  return { print: info.canPrint, copy: info.canCopy, edit: info.canEdit };
}

export function describeMethod(method: SecurityInfo['method']): string {
  switch (method) {
    case 'aes256':
      return 'AES 256-bit';
    case '128bit':
      return '128-bit (RC4 or AES)';
    case '40bit':
      return '40-bit RC4 (weak)';
    default:
      return 'None';
  }
}

/** One line that says how the document is protected now. */
export function describeProtection(info: SecurityInfo): string {
  if (!info.encrypted) return 'This document is not protected: anyone can open, print, copy and edit it.';
  const method = describeMethod(info.method);
  if (info.fullAccess) return `This document is encrypted (${method}). The password you gave allows everything.`;
  const denied = PERMISSIONS.filter((p) => !allowedOf(info)[p.key]).map((p) => p.label.toLowerCase());
  return `This document is encrypted (${method}). It does not allow you to ${joinWords(denied, 'or')}.`;
}

function joinWords(words: string[], last: string): string {
  if (words.length <= 1) return words.join('');
  return `${words.slice(0, -1).join(', ')} ${last} ${words[words.length - 1]}`;
}

/** What the person chose in the security dialog. */
export interface SecurityChoice {
  /** Require a password to open the document. */
  requireOpen: boolean;
  openPassword: string;
  openConfirm: string;
  /** Restrict what readers may do, lifted by the permissions password. */
  restrict: boolean;
  permissionsPassword: string;
  permissionsConfirm: string;
  allowed: Allowed;
  /** The document's permissions password, asked for when the password it was opened with is not it. */
  currentPassword: string;
}

/** Why a password cannot be used, or null when it can. */
export function passwordProblem(password: string, confirm: string, what: string): string | null {
  if (!password) return `Enter the ${what}.`;
  // Control characters cannot be typed on most readers' keyboards and are refused by the encryption.
  if (/[\u0000-\u001f\u007f]/.test(password)) return `The ${what} cannot contain control characters such as tabs.`;
  if (password !== confirm) return `The ${what} and its confirmation do not match.`;
  return null;
}

export type SecurityRequest = { options: SecurityOptions } | { error: string };

/**
 * Checks the dialog's choice and builds the options of pdf_security_apply.
 * Removing protection is asked for with `remove`; choosing neither password
 * on a protected document means the same.
 */
export function buildSecurityRequest(choice: SecurityChoice, info: SecurityInfo, remove = false): SecurityRequest {
  const current: SecurityOptions = {};
  if (!info.fullAccess) {
    if (!choice.currentPassword) return { error: 'Enter the current permissions password of this document to change its security.' };
    current.currentPassword = choice.currentPassword;
  }
  if (remove || (!choice.requireOpen && !choice.restrict)) {
    if (!info.encrypted) return { error: 'Choose a password to open the document, or restrictions to set.' };
    return { options: { ...current } };
  }
  const options: SecurityOptions = { ...current };
  if (choice.requireOpen) {
    const problem = passwordProblem(choice.openPassword, choice.openConfirm, 'open password');
    if (problem) return { error: problem };
    options.openPassword = choice.openPassword;
  }
  if (choice.restrict) {
    const problem = passwordProblem(choice.permissionsPassword, choice.permissionsConfirm, 'permissions password');
    if (problem) return { error: problem };
    if (choice.requireOpen && choice.permissionsPassword === choice.openPassword) {
      return { error: 'The permissions password must differ from the open password, or everyone who can open the document could lift the restrictions.' };
    }
    const { print, copy, edit } = choice.allowed;
    if (print && copy && edit) return { error: 'Untick at least one thing readers may not do, or turn the restrictions off.' };
    options.permissionsPassword = choice.permissionsPassword;
    options.allowPrint = print;
    options.allowCopy = copy;
    options.allowEdit = edit;
  }
  return { options };
}

/** What the protection will be once applied, in a sentence. */
export function describeRequest(options: SecurityOptions): string {
  if (!options.openPassword && !options.permissionsPassword) return 'Security removed.';
  const parts: string[] = [];
  if (options.openPassword) parts.push('a password is needed to open it');
  const denied = PERMISSIONS.filter((p) => options[allowKey(p.key)] === false).map((p) => p.label.toLowerCase());
  if (denied.length) parts.push(`readers cannot ${joinWords(denied, 'or')} without the permissions password`);
  return `Protected with AES 256-bit encryption: ${joinWords(parts, 'and')}.`;
}

function allowKey(p: Permission): 'allowPrint' | 'allowCopy' | 'allowEdit' {
  return p === 'print' ? 'allowPrint' : p === 'copy' ? 'allowCopy' : 'allowEdit';
}

// ---- Reducing the file size ----------------------------------------------------

export type OptimizeLevel = 'small' | 'balanced' | 'high' | 'custom';

export const LEVELS: { value: OptimizeLevel; label: string; hint: string; dpi?: number; quality?: number }[] = [
  { value: 'small', label: 'Smallest file', hint: 'For screens and e-mail. Images at 96 dpi, strongly compressed.', dpi: 96, quality: 55 },
  { value: 'balanced', label: 'Balanced', hint: 'For reading and office printing. Images at 150 dpi.', dpi: 150, quality: 72 },
  { value: 'high', label: 'High quality', hint: 'For good prints. Images at 300 dpi, lightly compressed.', dpi: 300, quality: 85 },
  { value: 'custom', label: 'Custom', hint: 'Choose the image resolution and quality yourself.' },
];

export const DPI_RANGE = { min: 36, max: 1200 };
export const QUALITY_RANGE = { min: 10, max: 95 };

/** The "options" of pdf_optimize_start. */
export interface OptimizeOptions {
  level: OptimizeLevel;
  dpi?: number;
  quality?: number;
  images: boolean;
  fonts: boolean;
  dedupe: boolean;
  objectStreams: boolean;
  path: string | null;
}

export interface OptimizeChoice {
  level: OptimizeLevel;
  /** The texts of the custom resolution and quality fields. */
  dpi: string;
  quality: string;
  images: boolean;
  fonts: boolean;
  dedupe: boolean;
  objectStreams: boolean;
}

function wholeIn(text: string, range: { min: number; max: number }): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= range.min && n <= range.max ? n : null;
}

/** Checks the choice and builds the options; `path` null replaces the open document. */
export function buildOptimizeOptions(choice: OptimizeChoice, path: string | null): { options: OptimizeOptions } | { error: string } {
  const options: OptimizeOptions = {
    level: choice.level,
    images: choice.images,
    fonts: choice.fonts,
    dedupe: choice.dedupe,
    objectStreams: choice.objectStreams,
    path,
  };
  if (choice.level === 'custom') {
    const dpi = wholeIn(choice.dpi, DPI_RANGE);
    if (dpi === null) return { error: `Enter a resolution from ${DPI_RANGE.min} to ${DPI_RANGE.max} dpi.` };
    const quality = wholeIn(choice.quality, QUALITY_RANGE);
    if (quality === null) return { error: `Enter an image quality from ${QUALITY_RANGE.min} to ${QUALITY_RANGE.max}.` };
    options.dpi = dpi;
    options.quality = quality;
  }
  return { options };
}

/** The "result" of the optimise job's "done" event. */
export interface OptimizeResult<S = unknown> {
  before: number;
  after: number;
  images: number;
  fonts: number;
  merged: number;
  removed: number;
  path: string | null;
  state: S | null;
}

/** Whole percent saved, never below zero; 0 for an empty source. */
export function percentSaved(before: number, after: number): number {
  if (!(before > 0) || after >= before) return 0;
  const p = Math.round(((before - after) / before) * 100);
  // A real saving never reads as "0%", nor a file that kept something as "100%".
  return Math.min(99, Math.max(1, p));
}

export function describeSaving(r: OptimizeResult): string {
  if (r.after >= r.before) return `The document could not be made smaller; it stays at ${formatBytes(r.before)}.`;
  return `${percentSaved(r.before, r.after)}% smaller: ${formatBytes(r.before - r.after)} saved.`;
}

/** The work the optimiser did, one line per kind, only the kinds it did. */
export function describeWork(r: OptimizeResult): string[] {
  const n = (count: number, one: string, many: string) => (count === 1 ? `1 ${one}` : `${count} ${many}`);
  const lines: string[] = [];
  if (r.images) lines.push(`${n(r.images, 'image', 'images')} re-compressed`);
  if (r.fonts) lines.push(`${n(r.fonts, 'embedded font', 'embedded fonts')} reduced to the characters in use`);
  if (r.merged) lines.push(`${n(r.merged, 'duplicate', 'duplicates')} merged`);
  if (r.removed) lines.push(`${n(r.removed, 'unused object', 'unused objects')} removed`);
  return lines;
}

/** Readable texts for the failures of these two commands; null for codes described elsewhere. */
export function failureText(code: string | null): string | null {
  switch (code) {
    case 'OPTIMIZE_FAILED':
      return 'The smaller version of the document could not be made. The document was not changed.';
    case 'ENCRYPT_FAILED':
      return 'The protection could not be written. The document was not changed.';
    case 'OWNER_PASSWORD_REQUIRED':
      return 'Changing the security of this document needs its permissions password.';
    case 'PERMISSIONS_PASSWORD_REQUIRED':
      return 'Restricting printing, copying or editing needs a permissions password.';
    case 'NOT_ENCRYPTED':
      return 'This document is not protected, so there is no security to remove.';
    default:
      return null;
  }
}
