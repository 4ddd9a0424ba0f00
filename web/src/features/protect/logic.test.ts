import { describe, expect, it } from 'vitest';
import {
  allowedOf,
  buildOptimizeOptions,
  buildSecurityRequest,
  describeMethod,
  describeProtection,
  describeRequest,
  describeSaving,
  describeWork,
  passwordProblem,
  percentSaved,
  type OptimizeChoice,
  type SecurityChoice,
  type SecurityInfo,
} from './logic';

const open: SecurityInfo = {
  encrypted: false,
  method: null,
  hasOpenPassword: false,
  canPrint: true,
  canCopy: true,
  canEdit: true,
  fullAccess: true,
};
const restricted: SecurityInfo = {
  encrypted: true,
  method: '40bit',
  hasOpenPassword: true,
  canPrint: true,
  canCopy: false,
  canEdit: false,
  fullAccess: false,
};
const protectedFully: SecurityInfo = { ...open, encrypted: true, method: 'aes256', hasOpenPassword: true };

const none: SecurityChoice = {
  requireOpen: false,
  openPassword: '',
  openConfirm: '',
  restrict: false,
  permissionsPassword: '',
  permissionsConfirm: '',
  allowed: { print: true, copy: true, edit: true },
  currentPassword: '',
};

describe('security answers', () => {
  it('reads permissions into checkboxes', () => {
    expect(allowedOf(restricted)).toEqual({ print: true, copy: false, edit: false });
    expect(allowedOf(open)).toEqual({ print: true, copy: true, edit: true });
  });
  it.each([
    ['aes256', 'AES 256-bit'],
    ['128bit', '128-bit (RC4 or AES)'],
    ['40bit', '40-bit RC4 (weak)'],
    [null, 'None'],
  ] as const)('names the method %s', (method, text) => expect(describeMethod(method)).toBe(text));
  it('describes the current protection', () => {
    expect(describeProtection(open)).toMatch(/not protected/);
    expect(describeProtection(protectedFully)).toMatch(/AES 256-bit.*allows everything/);
    expect(describeProtection(restricted)).toBe(
      'This document is encrypted (40-bit RC4 (weak)). It does not allow you to copy text and images or edit.',
    );
  });
});

describe('passwords', () => {
  it.each([
    ['', '', 'Enter the open password.'],
    ['abc', 'abd', 'The open password and its confirmation do not match.'],
    ['a\tb', 'a\tb', 'The open password cannot contain control characters such as tabs.'],
    ['pässwörd 1', 'pässwörd 1', null],
  ])('%j / %j', (pw, confirm, problem) => expect(passwordProblem(pw, confirm, 'open password')).toBe(problem));
});

describe('security options', () => {
  const cases: [string, Partial<SecurityChoice>, SecurityInfo, boolean, unknown][] = [
    ['open password only', { requireOpen: true, openPassword: 'pw', openConfirm: 'pw' }, open, false, { openPassword: 'pw' }],
    [
      'permissions: no copying',
      { restrict: true, permissionsPassword: 'own', permissionsConfirm: 'own', allowed: { print: true, copy: false, edit: true } },
      open,
      false,
      { permissionsPassword: 'own', allowPrint: true, allowCopy: false, allowEdit: true },
    ],
    [
      'both passwords, nothing allowed',
      {
        requireOpen: true,
        openPassword: 'u',
        openConfirm: 'u',
        restrict: true,
        permissionsPassword: 'o',
        permissionsConfirm: 'o',
        allowed: { print: false, copy: false, edit: false },
      },
      open,
      false,
      { openPassword: 'u', permissionsPassword: 'o', allowPrint: false, allowCopy: false, allowEdit: false },
    ],
    ['nothing chosen on a protected document removes it', {}, protectedFully, false, {}],
    ['the Remove button ignores the fields', { requireOpen: true, openPassword: 'x', openConfirm: 'x' }, protectedFully, true, {}],
    ['restricted document: current password sent', { currentPassword: 'abc' }, restricted, true, { currentPassword: 'abc' }],
    [
      'restricted document: new password with proof',
      { currentPassword: 'abc', requireOpen: true, openPassword: 'n', openConfirm: 'n' },
      restricted,
      false,
      { currentPassword: 'abc', openPassword: 'n' },
    ],
  ];
  it.each(cases)('%s', (_name, choice, info, remove, options) => {
    expect(buildSecurityRequest({ ...none, ...choice }, info, remove)).toEqual({ options });
  });

  const refused: [string, Partial<SecurityChoice>, SecurityInfo, RegExp][] = [
    ['nothing to do', {}, open, /Choose a password/],
    ['restricted without proof', { requireOpen: true, openPassword: 'n', openConfirm: 'n' }, restricted, /current permissions password/],
    ['missing open password', { requireOpen: true }, open, /Enter the open password/],
    ['mismatched permissions password', { restrict: true, permissionsPassword: 'a', permissionsConfirm: 'b', allowed: { print: false, copy: true, edit: true } }, open, /do not match/],
    [
      'same password twice',
      { requireOpen: true, openPassword: 's', openConfirm: 's', restrict: true, permissionsPassword: 's', permissionsConfirm: 's', allowed: { print: false, copy: true, edit: true } },
      open,
      /must differ/,
    ],
    ['restrictions that restrict nothing', { restrict: true, permissionsPassword: 'o', permissionsConfirm: 'o' }, open, /Untick at least one/],
  ];
  it.each(refused)('refuses %s', (_name, choice, info, message) => {
    const r = buildSecurityRequest({ ...none, ...choice }, info);
    expect('error' in r && r.error).toMatch(message);
  });

  it('says what was applied', () => {
    expect(describeRequest({})).toBe('Security removed.');
    expect(describeRequest({ openPassword: 'x' })).toBe('Protected with AES 256-bit encryption: a password is needed to open it.');
    expect(describeRequest({ openPassword: 'x', permissionsPassword: 'y', allowPrint: false, allowCopy: false, allowEdit: true })).toBe(
      'Protected with AES 256-bit encryption: a password is needed to open it and readers cannot print or copy text and images without the permissions password.',
    );
  });
});

describe('file size options', () => {
  const base: OptimizeChoice = { level: 'balanced', dpi: '150', quality: '72', images: true, fonts: true, dedupe: true, objectStreams: true };
  it('leaves resolution and quality to the engine except at the custom level', () => {
    expect(buildOptimizeOptions(base, null)).toEqual({
      options: { level: 'balanced', images: true, fonts: true, dedupe: true, objectStreams: true, path: null },
    });
    expect(buildOptimizeOptions({ ...base, level: 'small', images: false, objectStreams: false }, '/tmp/a.pdf')).toEqual({
      options: { level: 'small', images: false, fonts: true, dedupe: true, objectStreams: false, path: '/tmp/a.pdf' },
    });
    expect(buildOptimizeOptions({ ...base, level: 'custom', dpi: ' 200 ', quality: '60' }, null)).toEqual({
      options: { level: 'custom', dpi: 200, quality: 60, images: true, fonts: true, dedupe: true, objectStreams: true, path: null },
    });
  });
  it.each([
    ['35', '72', /resolution from 36 to 1200/],
    ['1201', '72', /resolution/],
    ['150.5', '72', /resolution/],
    ['', '72', /resolution/],
    ['150', '9', /quality from 10 to 95/],
    ['150', '96', /quality/],
    ['150', '7e1', /quality/],
  ])('refuses custom %j dpi, %j quality', (dpi, quality, message) => {
    const r = buildOptimizeOptions({ ...base, level: 'custom', dpi, quality }, null);
    expect('error' in r && r.error).toMatch(message);
  });
});

describe('sizes', () => {
  it.each([
    [550674, 446903, 19],
    [1000, 999, 1],
    [1000, 1, 99],
    [1000, 1000, 0],
    [1000, 1200, 0],
    [0, 0, 0],
  ])('%d -> %d saves %d%%', (before, after, pct) => expect(percentSaved(before, after)).toBe(pct));

  const result = { before: 550674, after: 446903, images: 2, fonts: 1, merged: 0, removed: 3, path: null, state: null };
  it('describes the saving and the work', () => {
    expect(describeSaving(result)).toBe('19% smaller: 101 KB saved.');
    expect(describeSaving({ ...result, after: result.before })).toBe('The document could not be made smaller; it stays at 538 KB.');
    expect(describeWork(result)).toEqual(['2 images re-compressed', '1 embedded font reduced to the characters in use', '3 unused objects removed']);
    expect(describeWork({ ...result, images: 0, fonts: 0, removed: 0, merged: 1 })).toEqual(['1 duplicate merged']);
  });
});
