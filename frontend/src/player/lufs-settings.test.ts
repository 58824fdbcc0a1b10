// The loudness section stores its switches and lightness and announces them.
import { afterEach, beforeEach, expect, it } from 'vitest';
import { configService } from '../app/config';
import { onPageEvent } from '../app/events';
import { installFakeShell, removeFakeShell, sampleConfig } from '../app/testing/fake-shell';
import { mountLufsSection } from './lufs-settings';

beforeEach(async () => {
  installFakeShell({ get_config: () => sampleConfig(), is_fresh_install: () => false, set_config: () => null });
  await configService.init();
});
afterEach(() => removeFakeShell());

it('stores the colouring switch and the lightness, and tells the lists', async () => {
  const box = document.createElement('div');
  mountLufsSection(box);
  const heard: unknown[] = [];
  const stop = [onPageEvent('gainmode-settings-changed', (d) => heard.push(d)), onPageEvent('lufs-color-settings-changed', (d) => heard.push(d))];
  const slider = box.querySelector<HTMLInputElement>('input[type="range"]')!;
  expect(slider.disabled).toBe(true);
  const colouring = box.querySelector<HTMLInputElement>('input[data-setting="lufsColoringEnabled"]')!;
  colouring.checked = true;
  colouring.dispatchEvent(new Event('change'));
  await new Promise((r) => setTimeout(r, 0));
  expect(configService.get('gainMode')['lufsColoringEnabled']).toBe(true);
  const enabled = box.querySelector<HTMLInputElement>('input[type="range"]')!;
  expect(enabled.disabled).toBe(false);
  enabled.value = '25';
  enabled.dispatchEvent(new Event('input'));
  await new Promise((r) => setTimeout(r, 0));
  expect(configService.get('gainMode')['lufsColorLightness']).toBe(25);
  expect(heard).toEqual([{ settingId: 'lufsColoringEnabled', value: true }, { lightness: 25 }]);
  stop.forEach((s) => s());
});
