// Failures of these tools: the codes that only they meet get sentences of
// their own; everything else goes through the shared error messages.

import { errorCode } from '../../logic/errors';
import { h } from '../../ui/dom';
import { messageBox, showError } from '../../ui/overlay';
import { failureText } from './logic';

export async function reportFailure(err: unknown, what: string): Promise<void> {
  const text = failureText(errorCode(err));
  if (text) await messageBox(what, h('div', { class: 'error-body' }, h('p', null, text)));
  else await showError(err, what);
}
