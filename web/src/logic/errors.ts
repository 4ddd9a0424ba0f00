// Turns whatever a failed call rejects with into a sentence a person can act
// on. Document commands reject with {code, message}; the updater's commands
// with "CODE: detail"; argument and shell failures with a bare text.

export interface ErrorInfo {
  code: string | null;
  /** The readable sentence. */
  text: string;
  /** Extra detail worth showing under the sentence (library texts, paths). */
  detail: string | null;
}

const MESSAGES: Record<string, string> = {
  CANCELLED: 'The operation was cancelled.',
  INTERNAL: 'An unexpected internal error occurred.',
  DOCUMENT_NOT_FOUND: 'The document is no longer open.',
  PAGE_OUT_OF_RANGE: 'That page does not exist in this document.',
  NO_PAGES: 'No pages were selected.',
  NOT_A_PDF: 'The file is damaged or is not a PDF document.',
  FILE_NOT_FOUND: 'The file could not be found.',
  FILE_TOO_LARGE: 'The file is too large to open (the limit is 2 GiB).',
  READ_FAILED: 'The file could not be read.',
  PASSWORD_REQUIRED: 'This document is protected by a password.',
  PASSWORD_INCORRECT: 'The password is not correct.',
  UNSUPPORTED_SECURITY: 'This document uses a kind of protection that is not supported.',
  OPEN_FAILED: 'The document could not be opened; it may be damaged.',
  PDFIUM_UNAVAILABLE: 'The PDF engine could not be loaded, so documents cannot be opened.',
  PDFIUM_ERROR: 'The PDF engine reported an error.',
  SAVE_FAILED: 'The file could not be saved.',
  SAVE_CHECK_FAILED: 'The saved file did not read back correctly, so the file on disk was left unchanged.',
  DOCUMENT_INCOMPLETE: 'Part of this document could not be read, so saving it would lose that part.',
  PDF_REWRITE_FAILED: 'The document could not be rewritten.',
  WRITE_FAILED: 'The output file could not be written.',
  ENCODE_FAILED: 'The image could not be encoded.',
  DOCUMENT_CHANGED: 'The document changed while the operation was running. Please try again.',
  INVALID_SCALE: 'The zoom level is out of range.',
  INVALID_TILE: 'A part of the page outside its area was requested.',
  RENDER_TOO_LARGE: 'The page is too large to draw at this zoom level.',
  PAGE_TOO_COMPLEX: 'This page repeats or nests its drawings too often to be shown safely.',
  NO_FILES: 'Not enough files were chosen.',
  FOLDER_NOT_FOUND: 'The chosen folder does not exist.',
  INVALID_RANGES: 'The page ranges are not valid for this document.',
  NO_BOOKMARKS: 'The document has no top-level bookmarks that lead to a page.',
  CANNOT_DELETE_ALL_PAGES: 'A document must keep at least one page.',
  INVALID_MARGINS: 'The margins are not valid: every page must stay at least 18 points (about 6 mm) wide and high.',
  INVALID_ORDER: 'The new page order is not valid.',
  INVALID_PAGE_SIZE: 'The page size must be between 36 and 14,400 points (about 13 mm to 5 m) on each side.',
  INVALID_ROTATION: 'Pages can only be turned in steps of 90 degrees.',
  UNSUPPORTED_IMAGE: 'The image format is not supported (use PNG or JPEG).',
  IMAGE_TOO_LARGE: 'The image is too large.',
  UPDATE_CHECK_FAILED: 'Could not check for updates.',
  UPDATE_DOWNLOAD_FAILED: 'The update could not be downloaded.',
  UPDATE_INSTALL_FAILED: 'The update could not be installed.',
  UPDATE_IN_PROGRESS: 'An update is already in progress.',
  UPDATE_NOT_AVAILABLE: 'You already have the latest version.',
  UPDATE_VERIFY_FAILED: 'The downloaded update was damaged and has been discarded.',
};

/** Codes whose message is only the code again, or the sentence shown already: no detail worth showing. */
function isUsefulDetail(code: string, message: string): boolean {
  const m = message.trim();
  return m !== '' && m !== code && m !== MESSAGES[code];
}

const UPDATER_TEXT = /^([A-Z][A-Z0-9_]+): ?([\s\S]*)$/;

export function describeError(err: unknown): ErrorInfo {
  if (err && typeof err === 'object' && 'code' in err && typeof (err as { code: unknown }).code === 'string') {
    const code = (err as { code: string }).code;
    const raw = (err as { message?: unknown }).message;
    const message = typeof raw === 'string' ? raw : '';
    const known = MESSAGES[code];
    return {
      code,
      text: known ?? `The operation failed (${humanizeCode(code)}).`,
      detail: isUsefulDetail(code, message) ? message : null,
    };
  }
  if (typeof err === 'string') {
    const m = UPDATER_TEXT.exec(err);
    if (m && MESSAGES[m[1]]) {
      return { code: m[1], text: MESSAGES[m[1]], detail: m[2].trim() || null };
    }
    if (/^Command .* not allowed by ACL$/.test(err)) {
      return { code: null, text: 'The application refused this action.', detail: err };
    }
    if (/^Command .* not found$/.test(err)) {
      return { code: null, text: 'This action is not available in this version of the application.', detail: err };
    }
    return { code: null, text: 'The operation failed.', detail: err || null };
  }
  if (err instanceof Error) {
    return { code: null, text: 'The operation failed.', detail: err.message || null };
  }
  return { code: null, text: 'The operation failed.', detail: null };
}

export function errorCode(err: unknown): string | null {
  return describeError(err).code;
}

/** "PAGE_OUT_OF_RANGE" -> "page out of range". */
export function humanizeCode(code: string): string {
  return code.toLowerCase().replace(/_/g, ' ');
}

/** The system's error number in a message the native side wrote ("… (os error 30)"), if any. */
export function osErrorNumber(message: string | null): number | null {
  const m = /\(os error (\d+)\)\s*$/.exec(message ?? '');
  return m ? Number(m[1]) : null;
}

export interface SaveFailure {
  /** What went wrong, in words. */
  text: string;
  /** The system's own words, when they add something. */
  detail: string | null;
  /** Whether saving somewhere else may work: Save as… is offered with the message. */
  elsewhere: boolean;
}

/**
 * A failed save as a person can act on it: why the file could not be
 * written, named by its folder, and whether another place may do.
 */
export function saveFailure(err: unknown, folder: string): SaveFailure {
  const info = describeError(err);
  const where = folder ? `the folder “${folder}”` : 'that folder';
  const system = info.detail;
  switch (info.code === 'SAVE_FAILED' || info.code === 'WRITE_FAILED' ? osErrorNumber(system) : null) {
    case 30: // EROFS
      return { text: `The file cannot be saved in ${where}: it is on a disk that can only be read.`, detail: null, elsewhere: true };
    case 1: // EPERM
    case 13: // EACCES
      return { text: `You do not have permission to save files in ${where}.`, detail: null, elsewhere: true };
    case 28: // ENOSPC
    case 122: // EDQUOT
      return { text: `There is not enough free space on the disk of ${where} to save the file.`, detail: null, elsewhere: true };
    case 2: // ENOENT
    case 20: // ENOTDIR
      return { text: `The file cannot be saved: ${where} no longer exists.`, detail: null, elsewhere: true };
    case 36: // ENAMETOOLONG
      return { text: 'The file cannot be saved under that name: the name is too long.', detail: null, elsewhere: true };
    case 5: // EIO
      return { text: `The disk of ${where} reported an error while the file was written.`, detail: system, elsewhere: true };
  }
  // A document that cannot be written whole is refused wherever it goes.
  return { text: info.text, detail: system, elsewhere: info.code !== 'DOCUMENT_INCOMPLETE' && info.code !== 'CANCELLED' };
}
