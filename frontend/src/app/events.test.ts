import { describe, expect, it, vi } from 'vitest';
import { dispatchPageEvent, Emitter, onPageEvent } from './events';

describe('page events', () => {
  it('go to the document, except "anomaly-config-changed", which goes to the window', () => {
    const onDocument = vi.fn();
    const onWindow = vi.fn();
    document.addEventListener('text-size-changed', onDocument);
    window.addEventListener('anomaly-config-changed', onWindow);
    const heard: unknown[] = [];
    const stop = onPageEvent('text-size-changed', (detail) => heard.push(detail));
    dispatchPageEvent('text-size-changed', { percent: 120, scale: 1.2 });
    dispatchPageEvent('anomaly-config-changed', { changed: true });
    stop();
    dispatchPageEvent('text-size-changed', { percent: 80, scale: 0.8 });
    expect(heard).toEqual([{ percent: 120, scale: 1.2 }]);
    expect(onDocument).toHaveBeenCalledTimes(2);
    expect(onWindow).toHaveBeenCalledOnce();
  });
});

describe('Emitter', () => {
  it('calls every handler of a name, even after one throws, until it is removed', () => {
    const emitter = new Emitter<{ 'row-hover': string; 'list-cleared': undefined }>();
    const seen: string[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    emitter.on('row-hover', () => {
      throw new Error('broken');
    });
    const off = emitter.on('row-hover', (id) => seen.push(id));
    const cleared = vi.fn();
    emitter.on('list-cleared', cleared);
    emitter.emit('row-hover', 'a');
    off();
    emitter.emit('row-hover', 'b');
    expect(seen).toEqual(['a']);
    expect(cleared).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });
});
