// Page-wide notifications and the small typed emitter that components use for their own
// events.
//
// Page-wide events are DOM custom events with fixed names, so any module can listen
// without holding a reference to the sender:
//   document "locale-changed"              (no detail)   the interface language changed
//   document "text-size-changed"           {percent, scale}
//   document "lufs-color-settings-changed" {themeChanged?, lightness?}
//   document "gainmode-settings-changed"   (owner's detail)
//   window   "anomaly-config-changed"      (owner's detail)
// Use `onPageEvent` / `dispatchPageEvent`; both are typed by the map below.
//
// Components emit their own kebab-case events through an `Emitter` (`on` returns the
// function that removes the handler; a throwing handler is logged and the others still run).

export interface PageEventMap {
  'locale-changed': undefined;
  'text-size-changed': { percent: number; scale: number };
  'lufs-color-settings-changed': { themeChanged?: boolean; lightness?: number };
  'gainmode-settings-changed': unknown;
  'anomaly-config-changed': unknown;
}

export type PageEventName = keyof PageEventMap;

// "anomaly-config-changed" goes to the window, the others to the document.
function targetOf(name: PageEventName): EventTarget {
  return name === 'anomaly-config-changed' ? window : document;
}

export function dispatchPageEvent<K extends PageEventName>(name: K, detail?: PageEventMap[K]): void {
  targetOf(name).dispatchEvent(new CustomEvent(name, { detail }));
}

export function onPageEvent<K extends PageEventName>(
  name: K,
  handler: (detail: PageEventMap[K]) => void,
): () => void {
  const listener = (event: Event) => handler((event as CustomEvent<PageEventMap[K]>).detail);
  const target = targetOf(name);
  target.addEventListener(name, listener);
  return () => target.removeEventListener(name, listener);
}

export class Emitter<Events extends { [name: string]: unknown }> {
  private readonly handlers = new Map<keyof Events, Set<(payload: never) => void>>();

  on<K extends keyof Events>(name: K, handler: (payload: Events[K]) => void): () => void {
    let set = this.handlers.get(name);
    if (!set) {
      set = new Set();
      this.handlers.set(name, set);
    }
    set.add(handler as (payload: never) => void);
    return () => set.delete(handler as (payload: never) => void);
  }

  emit<K extends keyof Events>(name: K, payload: Events[K]): void {
    for (const handler of Array.from(this.handlers.get(name) ?? [])) {
      try {
        (handler as (payload: Events[K]) => void)(payload);
      } catch (error) {
        console.error(`[Emitter] "${String(name)}" handler failed:`, error);
      }
    }
  }

  clear(): void {
    this.handlers.clear();
  }
}
