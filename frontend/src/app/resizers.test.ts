import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DetailPanelResizer, WaveformResizer } from './resizers';
import { fakeSettings, type FakeSettings, installFakeShell, removeFakeShell } from './testing/fake-shell';

let settings: FakeSettings;

// The page has no layout engine here: an element's rendered size is its style size.
function sized(el: HTMLElement): HTMLElement {
  el.getBoundingClientRect = () => {
    const width = parseFloat(el.style.width) || 0;
    const height = parseFloat(el.style.height) || 0;
    return { width, height, top: 0, left: 0, right: width, bottom: height, x: 0, y: 0, toJSON: () => ({}) };
  };
  return el;
}

function mouse(type: string, target: EventTarget, x: number, y = 0) {
  target.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true, cancelable: true }));
}

async function withUi(ui: Record<string, unknown>) {
  settings = fakeSettings();
  settings.stored['ui'] = ui;
  installFakeShell({
    ...settings.handlers,
  });
  vi.resetModules();
  const fresh = await import('./config');
  await fresh.configService.init();
  return fresh.configService;
}

beforeEach(() => {
  window.innerWidth = 1000;
});
afterEach(removeFakeShell);

describe('DetailPanelResizer', () => {
  it('applies a stored width of at least 200 and ignores a smaller one', async () => {
    await withUi({ gridSeparatorWidth: 150 });
    const { DetailPanelResizer: Resizer } = await import('./resizers');
    const panel = sized(document.createElement('div'));
    new Resizer(document.createElement('div'), panel);
    expect(panel.style.width).toBe('');
    await withUi({ gridSeparatorWidth: 350 });
    const { DetailPanelResizer: Again } = await import('./resizers');
    new Again(document.createElement('div'), panel);
    expect(panel.style.width).toBe('350px');
  });

  it('widens when dragged left, stops at half the window and stores the width on release', async () => {
    const service = await withUi({ gridSeparatorWidth: 300 });
    const { DetailPanelResizer: Resizer } = await import('./resizers');
    const separator = document.createElement('div');
    const panel = sized(document.createElement('div'));
    new Resizer(separator, panel);
    mouse('mousedown', separator, 700);
    expect(separator.classList.contains('dragging')).toBe(true);
    expect(document.body.style.cursor).toBe('col-resize');
    mouse('mousemove', document, 650);
    expect(panel.style.width).toBe('350px');
    mouse('mousemove', document, 0);
    expect(panel.style.width).toBe('500px');
    mouse('mouseup', document, 0);
    await vi.waitFor(() => expect((settings.stored['ui'] as Record<string, unknown>)['gridSeparatorWidth']).toBe(500), { timeout: 15_000 });
    expect(document.body.style.cursor).toBe('');
    expect(service.get('ui').gridSeparatorWidth).toBe(500);

    window.innerWidth = 800;
    window.dispatchEvent(new Event('resize'));
    expect(panel.style.width).toBe('400px');
    await vi.waitFor(() => expect((settings.stored['ui'] as Record<string, unknown>)['gridSeparatorWidth']).toBe(400), { timeout: 15_000 });
  });

  it('stores half the window when a narrower window shrinks the panel the style sheet already holds to half', async () => {
    await withUi({ gridSeparatorWidth: 450 });
    const { DetailPanelResizer: Resizer } = await import('./resizers');
    const panel = sized(document.createElement('div'));
    // As drawn: at most half the window (the style sheet's max-width), whatever it was given.
    panel.getBoundingClientRect = () => {
      const width = Math.min(parseFloat(panel.style.width) || 0, window.innerWidth / 2);
      return { width, height: 0, top: 0, left: 0, right: width, bottom: 0, x: 0, y: 0, toJSON: () => ({}) };
    };
    new Resizer(document.createElement('div'), panel);
    expect(panel.style.width).toBe('450px');
    window.innerWidth = 700;
    window.dispatchEvent(new Event('resize'));
    expect(panel.style.width).toBe('350px');
    await vi.waitFor(() => expect((settings.stored['ui'] as Record<string, unknown>)['gridSeparatorWidth']).toBe(350));
  });
});

describe('WaveformResizer', () => {
  it('starts at the stored height or 90, holds 50..400 and resets to 90', async () => {
    await withUi({ waveformHeight: null });
    const { WaveformResizer: Resizer } = await import('./resizers');
    const separator = document.createElement('div');
    const waveform = sized(document.createElement('div'));
    const changed = vi.fn();
    const resizer = new Resizer(separator, waveform, changed);
    expect([waveform.style.height, changed.mock.calls.length]).toEqual(['90px', 1]);
    mouse('mousedown', separator, 0, 100);
    mouse('mousemove', document, 0, 1000);
    expect(waveform.style.height).toBe('400px');
    mouse('mousemove', document, 0, -1000);
    expect(waveform.style.height).toBe('50px');
    mouse('mouseup', document, 0, -1000);
    await vi.waitFor(() => expect((settings.stored['ui'] as Record<string, unknown>)['waveformHeight']).toBe(50), { timeout: 15_000 });
    resizer.resetToDefault();
    expect(waveform.style.height).toBe('90px');
  });
});

// Before the settings have loaded, both splitters start at their default sizes.
it('constructs before the settings have loaded', () => {
  expect(() => new DetailPanelResizer(document.createElement('div'), sized(document.createElement('div')))).not.toThrow();
  expect(() => new WaveformResizer(document.createElement('div'), sized(document.createElement('div')))).not.toThrow();
});
