#include "shell/page_script.h"

#include "support/json_write.h"

namespace tarn2::shell {

std::string page_script(std::string_view window_label, std::string_view transport) {
  return R"JS((() => {
  const WINDOW = )JS" +
         support::json_string(window_label) + R"JS(;
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;
  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = () => {};
      this.next = 0;
      this.pending = new Map();
      channels.set(this.id, this);
    }
    toJSON() { return `__CHANNEL__:${this.id}`; }
    deliver(index, message) {
      this.pending.set(index, message);
      while (this.pending.has(this.next)) {
        const m = this.pending.get(this.next);
        this.pending.delete(this.next);
        this.next += 1;
        this.onmessage(m);
      }
    }
  }
  const deliverEvent = (event, payload) => {
    for (const h of Array.from(listeners.get(event) || [])) {
      try { h({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  const deliverChannel = (id, index, message) => {
    const ch = channels.get(id);
    if (ch) ch.deliver(index, message);
  };
  const transport = ()JS" +
         std::string(transport) + R"JS()(deliverEvent, deliverChannel);
  const invoke = (command, args) => transport.call(command, args === undefined ? {} : args);
  const listen = async (event, handler) => {
    const id = await invoke('event.listen', { event });
    await transport.open();
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      listeners.get(event).delete(handler);
      invoke('event.unlisten', { event, id }).catch(() => {});
    };
  };
  const emitTo = async (label, event, payload) => {
    await invoke('event.emit_to', { target: label, event, payload: payload === undefined ? null : payload });
  };
  const currentWindow = Object.freeze({
    label: WINDOW,
    title: () => invoke('window.title'),
    setTitle: (title) => invoke('window.set_title', { title }),
    isMaximized: () => invoke('window.is_maximized'),
    unmaximize: () => invoke('window.unmaximize'),
    setSize: (width, height) => invoke('window.set_size', { width, height }),
    destroy: () => invoke('window.destroy'),
    onCloseRequested: (handler) => listen('window:close-requested', handler),
    onDragDrop: (handler) => listen('window:drag-drop', handler),
    onDragEnter: (handler) => listen('window:drag-enter', handler),
    onDragLeave: (handler) => listen('window:drag-leave', handler),
  });
  const clipboard = Object.freeze({
    readText: () => invoke('clipboard.read_text'),
    writeText: (text) => invoke('clipboard.write_text', { text }),
  });
  const startDrag = (paths) => invoke('drag.start', { paths });
  Object.defineProperty(window, '__tarn', {
    value: Object.freeze({ invoke, listen, emitTo, Channel, windowLabel: WINDOW, window: currentWindow, clipboard, startDrag }),
    writable: false,
    configurable: false,
  });
})();)JS";
}

}  // namespace tarn2::shell
