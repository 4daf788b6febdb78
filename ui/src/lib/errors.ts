// A command's failure as the page receives it: the back end's text, which is
// shown as it is, and its kind (a snake_case code), which the page acts on.

/** The kinds of failure the back end names; a newer back end may name others. */
export type ErrorCode =
  | 'internal'
  | 'not_signed_in'
  | 'invalid_argument'
  | 'not_found'
  | 'conflict'
  | 'storage'
  | 'corrupt_file'
  | 'unsupported_file'
  | 'too_large'
  | 'provider_auth'
  | 'provider_quota'
  | 'provider_busy'
  | 'provider_model_gone'
  | 'provider_refused_content'
  | 'provider_too_long'
  | 'provider_unreachable'
  | 'provider_timeout'
  | 'provider_bad_answer'
  | 'cancelled'
  | (string & {});

/** What every command rejects with. */
export class CommandError extends Error {
  readonly code: ErrorCode;

  constructor(code: ErrorCode, message: string) {
    super(message);
    this.name = 'CommandError';
    this.code = code;
  }
}

/** The text of any failure: a command's own text, an exception's message, or the value itself. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return error === undefined || error === null ? '' : String(error);
}

/** The kind of any failure; 'internal' when nothing more precise is known. */
export function errorCode(error: unknown): ErrorCode {
  return error instanceof CommandError ? error.code : 'internal';
}

/** Any failure as a command's failure: its text and its kind ('internal' when not known). */
export function asCommandError(error: unknown): CommandError {
  return error instanceof CommandError ? error : new CommandError(errorCode(error), errorText(error));
}
