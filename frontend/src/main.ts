import { errorText, invoke } from './app/ipc';

async function start(): Promise<void> {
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
}

void start();
