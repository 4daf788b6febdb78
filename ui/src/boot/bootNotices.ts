// Notices for failures while the page is still loading. The loading text of
// index.html stays on screen for a moment after rendering starts; an uncaught
// error or an unhandled rejection in that time replaces it with a notice, so
// a page that cannot start says why instead of staying blank.

const LOADING_SELECTOR = '.boot-loading';
export const LOADING_HIDE_DELAY_MS = 100;

type FailureKind = 'error' | 'rejection';

const TITLES: Record<FailureKind, string> = {
  error: '❌ KORI Pan 启动失败：未捕获的错误',
  rejection: '⚠️ KORI Pan 启动失败：未处理的异步错误',
};

function loadingElement(): HTMLElement | null {
  return document.querySelector<HTMLElement>(LOADING_SELECTOR);
}

function describe(value: unknown): { message: string; stack: string } {
  if (value instanceof Error) return { message: value.message || value.name, stack: value.stack ?? '' };
  if (typeof value === 'string') return { message: value, stack: '' };
  try {
    return { message: JSON.stringify(value) ?? String(value), stack: '' };
  } catch {
    return { message: String(value), stack: '' };
  }
}

/** Replaces the loading text with a notice; does nothing once the loading text is gone. */
export function showBootFailure(kind: FailureKind, message: string, stack = ''): boolean {
  const host = loadingElement();
  if (!host) return false;
  const notice = document.createElement('div');
  notice.className = `boot-failure boot-failure--${kind}`;
  notice.setAttribute('role', 'alert');
  const title = document.createElement('p');
  title.className = 'boot-failure__title';
  title.textContent = TITLES[kind];
  const text = document.createElement('p');
  text.className = 'boot-failure__message';
  text.textContent = message;
  notice.append(title, text);
  if (stack) {
    const trace = document.createElement('pre');
    trace.textContent = stack;
    notice.append(trace);
  }
  // The interface may still have come up behind the notice.
  const dismiss = document.createElement('button');
  dismiss.type = 'button';
  dismiss.className = 'boot-failure__dismiss';
  dismiss.textContent = '关闭提示';
  dismiss.addEventListener('click', () => host.remove());
  notice.append(dismiss);
  host.dataset.failure = kind;
  host.replaceChildren(notice);
  return true;
}

function onError(event: Event) {
  // Failed images and scripts fire plain events; only script errors carry an ErrorEvent.
  if (!(event instanceof ErrorEvent)) return;
  const { message, stack } = describe(event.error ?? event.message);
  showBootFailure('error', event.message || message, stack);
}

function onRejection(event: PromiseRejectionEvent) {
  const { message, stack } = describe(event.reason);
  showBootFailure('rejection', message, stack);
}

let installed = false;

/** Listens for failures for the whole life of the page; they only show while the loading text is there. */
export function installBootNotices(target: Window = window) {
  if (installed) return;
  installed = true;
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
}

/**
 * Keeps the loading text above the interface until `LOADING_HIDE_DELAY_MS`
 * after rendering starts. A failure notice that took its place stays.
 */
export function holdLoadingText(root: HTMLElement, delay = LOADING_HIDE_DELAY_MS) {
  const loading = loadingElement();
  if (!loading) return;
  // Out of the root so that the first render does not wipe it.
  if (root.contains(loading)) document.body.appendChild(loading);
  window.setTimeout(() => {
    if (!loading.dataset.failure) loading.remove();
  }, delay);
}

installBootNotices();
