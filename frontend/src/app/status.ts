import { html } from './markup';

// The line that shows what the back end answered at start-up.
export function renderStatus(root: HTMLElement, text: string): void {
  root.innerHTML = html`<p id="status">${text}</p>`.toString();
}
