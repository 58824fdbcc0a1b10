// The script both shells inject at document start. It is built on its own into one
// classic script (shell/page-script.js); the shell wraps it in a function whose
// parameter `__TARN_SHELL__` carries the values of one window, so they stay out of
// the page's reach (the desktop shell's secret and the bridge's token above all).

import { bridgeTransport, browserServices } from './bridge-transport';
import { gtkTransport, type MessageHandler } from './gtk-transport';
import { installTarn } from './tarn';

interface ShellValues {
  window: string;
  transport: 'gtk' | 'bridge';
  nonce?: string;
  token?: string;
}

declare const __TARN_SHELL__: ShellValues;

declare global {
  interface Window {
    webkit?: { messageHandlers: { tarn: MessageHandler } };
  }
}

const values = __TARN_SHELL__;
if (values.transport === 'gtk') {
  const handler = window.webkit?.messageHandlers.tarn;
  if (!handler) throw new Error('The web view has no "tarn" message handler');
  installTarn(window, values.window, gtkTransport(window, handler, values.nonce ?? ''));
} else {
  installTarn(window, values.window, bridgeTransport({ window: values.window, token: values.token ?? '' }, browserServices()));
}
