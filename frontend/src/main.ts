// The main page's entry: the style sheet, the early handlers, then the start sequence.
import '../styles.css';
// The two widgets' own sheets, which the rules at the end of styles.css re-theme.
import '@simonwep/pickr/dist/themes/nano.min.css';
import 'air-datepicker/air-datepicker.css';
import { getPageToast } from './app/toast';
import { initializeApp, installEarlyHandlers } from './start/start-sequence';

installEarlyHandlers();

if (new URLSearchParams(window.location.search).has('frame-probe')) {
  void import('./app/frame-probe').then((m) => m.installFrameProbe());
}
if (new URLSearchParams(window.location.search).has('export-probe')) {
  void import('./export/export-probe').then((m) => m.installExportProbe());
}

function start(): void {
  initializeApp().then(
    () => {
      const toast = getPageToast();
      if (toast) window.toast = toast;
    },
    (error: unknown) => {
      document.documentElement.setAttribute('data-app-state', 'failed');
      console.error('アプリ初期化に失敗:', error);
    },
  );
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
