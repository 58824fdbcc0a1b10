// A control's tooltip is for finding it, not for after it was pressed: a button that opens a
// menu, a popup or a dialog would otherwise leave its tooltip lying over what it opened
// ("File Actions" over "Add Files..."). Pressing an element that has a tooltip takes the
// tooltip away until the pointer leaves that element.

const kHeld = 'data-held-title';

function holdTitle(event: Event): void {
  const target = event.target instanceof Element ? event.target.closest('[title]') : null;
  if (!target || target.hasAttribute(kHeld)) return;
  target.setAttribute(kHeld, target.getAttribute('title') ?? '');
  target.removeAttribute('title');
  target.addEventListener('pointerleave', () => giveBack(target), { once: true });
}

function giveBack(target: Element): void {
  const held = target.getAttribute(kHeld);
  target.removeAttribute(kHeld);
  // A tooltip that the element's owner wrote meanwhile (a toggle's new state) is the current one.
  if (held !== null && !target.hasAttribute('title')) target.setAttribute('title', held);
}

/** Installs the press rule on `doc`; answers the function that removes it. */
export function installTooltipHold(doc: Document = document): () => void {
  doc.addEventListener('pointerdown', holdTitle, true);
  return () => doc.removeEventListener('pointerdown', holdTitle, true);
}
