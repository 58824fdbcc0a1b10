import { errorText, invoke } from './app/ipc';

// The splash stays up at least this long after the page's start.
const SPLASH_MINIMUM_MS = 2000;

async function start(): Promise<void> {
  const startedAt = performance.now();
  const root = document.getElementById('app');
  if (!root) return;
  let text: string;
  try {
    const locale = await invoke('get_os_locale');
    text = typeof locale === 'string' ? locale : JSON.stringify(locale);
  } catch (error) {
    text = errorText(error);
  }
  // Loaded on demand: the view code stays out of the start-up bundle.
  const { renderStatus } = await import('./app/status');
  renderStatus(root, text);

  const wait = SPLASH_MINIMUM_MS - (performance.now() - startedAt);
  if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  await invoke('close_splashscreen');
}

void start();
