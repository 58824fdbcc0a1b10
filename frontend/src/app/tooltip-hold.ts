// A control's tooltip is for finding it, not for after it was pressed: a button that opens a
// menu, a popup or a dialog must not leave its tooltip lying over what it opened ("File
// Actions" over "Add Files...", "Close (ESC)" after its dialog went away).
//
// The engine's own tooltips (from `title`) cannot keep that rule in the desktop window: there
// the toolkit draws them, and a shown one stays until the pointer moves, whatever the page
// does to the attribute meanwhile. So the page draws tooltips itself. While the pointer is
// over an element with a tooltip, its `title` is held in another attribute (so the engine
// never shows its own), and after a short rest the page shows the text below the pointer.
// The tooltip goes at once when the element is pressed (and stays away until the pointer
// leaves it), on a key, a scroll or a wheel turn, and when the element is covered or
// removed. The `title` comes back when the pointer leaves.

const kHeld = 'data-held-title';
const kRestMs = 500;

export class TooltipHold {
  private target: Element | null = null;
  private pressed = false;
  private x = 0;
  private y = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private frame: number | null = null;
  private tip: HTMLElement | null = null;
  private readonly listeners: Array<[EventTarget, string, (event: Event) => void]> = [];

  constructor(private readonly doc: Document) {
    const on = (target: EventTarget, type: string, handler: (event: Event) => void) => {
      target.addEventListener(type, handler, true);
      this.listeners.push([target, type, handler]);
    };
    on(doc, 'pointerover', (event) => this.over(event as PointerEvent));
    on(doc, 'pointermove', (event) => this.move(event as PointerEvent));
    on(doc, 'pointerout', (event) => this.out(event as PointerEvent));
    on(doc, 'pointerdown', (event) => this.press(event as PointerEvent));
    for (const type of ['keydown', 'wheel', 'scroll']) on(doc, type, () => this.hide());
    if (doc.defaultView) on(doc.defaultView, 'blur', () => this.hide());
  }

  destroy(): void {
    for (const [target, type, handler] of this.listeners) target.removeEventListener(type, handler, true);
    this.leave();
  }

  private over(event: PointerEvent): void {
    const element = event.target instanceof Element ? event.target.closest(`[title], [${kHeld}]`) : null;
    this.x = event.clientX;
    this.y = event.clientY;
    if (element === this.target) return;
    // A press holds the tooltip away while the pointer stays on what was pressed, also when
    // it first lands there (a press on a control that appeared under the pointer).
    const pressed = this.pressed && element !== null && this.target !== null && this.target.contains(element);
    this.leave();
    if (!element || event.pointerType === 'touch') return;
    this.target = element;
    this.pressed = pressed;
    hold(element);
    this.schedule();
  }

  private move(event: PointerEvent): void {
    this.x = event.clientX;
    this.y = event.clientY;
    if (!this.target) return;
    // A tooltip that the element's owner wrote meanwhile (a toggle's new state) is held too.
    if (this.target.hasAttribute('title')) hold(this.target);
    if (!this.tip) this.schedule();
  }

  private out(event: PointerEvent): void {
    if (!this.target) return;
    const to = event.relatedTarget;
    if (to instanceof Node && this.target.contains(to)) return;
    if (event.target instanceof Node && !this.target.contains(event.target)) return;
    this.leave();
  }

  private press(event: PointerEvent): void {
    this.x = event.clientX;
    this.y = event.clientY;
    this.hide();
    this.pressed = true;
  }

  /** The pointer has left the element: its tooltip goes and its `title` comes back. */
  private leave(): void {
    this.hide();
    if (this.target) giveBack(this.target);
    this.target = null;
    this.pressed = false;
  }

  private schedule(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    if (this.pressed) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.show();
    }, kRestMs);
  }

  /** True while the element is in the page and nothing lies over it under the pointer. */
  private exposed(target: Element): boolean {
    if (!target.isConnected) return false;
    const top = this.doc.elementFromPoint(this.x, this.y);
    return top === null || target.contains(top);
  }

  private show(): void {
    const target = this.target;
    const text = target?.getAttribute(kHeld) ?? '';
    if (!target || this.pressed || this.tip || text.trim() === '' || !this.exposed(target)) return;
    const tip = this.doc.createElement('div');
    tip.className = 'tooltip page-tooltip';
    tip.setAttribute('role', 'tooltip');
    tip.textContent = text;
    this.doc.body.appendChild(tip);
    this.tip = tip;
    // Below and right of the pointer, kept inside the window.
    const view = this.doc.documentElement;
    const box = tip.getBoundingClientRect();
    const left = Math.max(0, Math.min(this.x + 12, view.clientWidth - box.width - 4));
    const below = this.y + 20;
    const top = below + box.height > view.clientHeight ? Math.max(0, this.y - box.height - 8) : below;
    tip.style.left = `${left}px`;
    tip.style.top = `${top}px`;
    this.watch();
  }

  // A dialog may open over the element, or the element may go, without the pointer moving.
  private watch(): void {
    const view = this.doc.defaultView;
    if (!view) return;
    this.frame = view.requestAnimationFrame(() => {
      this.frame = null;
      if (!this.tip) return;
      if (this.target && this.exposed(this.target)) return this.watch();
      this.hide();
    });
  }

  private hide(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (this.frame !== null) this.doc.defaultView?.cancelAnimationFrame(this.frame);
    this.frame = null;
    this.tip?.remove();
    this.tip = null;
  }
}

function hold(element: Element): void {
  element.setAttribute(kHeld, element.getAttribute('title') ?? '');
  element.removeAttribute('title');
}

function giveBack(element: Element): void {
  const held = element.getAttribute(kHeld);
  element.removeAttribute(kHeld);
  // A tooltip that the element's owner wrote meanwhile (a toggle's new state) is the current one.
  if (held !== null && !element.hasAttribute('title')) element.setAttribute('title', held);
}

/** Installs the page's tooltips on `doc`; answers the function that removes them. */
export function installTooltipHold(doc: Document = document): () => void {
  const hold = new TooltipHold(doc);
  return () => hold.destroy();
}
