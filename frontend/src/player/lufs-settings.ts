// The loudness section of the list's view settings: colouring rows by loudness, loudness
// referred to stereo, and the colours' lightness. The popup that holds it mounts it with
// `mountLufsSection(container)`; changes are stored at once and announced page-wide.

import { configService } from '../app/config';
import { dispatchPageEvent } from '../app/events';
import { t } from '../app/i18n';
import { html } from '../app/markup';
import { getGainConfig } from './gain-service';

async function storeGainMode(changes: Record<string, unknown>): Promise<void> {
  try {
    await configService.set('gainMode', { ...configService.get('gainMode'), ...changes });
  } catch (error) {
    console.error('[LufsSettings] 設定の保存に失敗:', error);
  }
}

export function mountLufsSection(container: HTMLElement): void {
  const render = () => {
    const cfg = getGainConfig();
    container.innerHTML = html`<div class="view-settings-section lufs-section">
<div class="view-settings-section-title">${t('viewSettings.lufsSection')}</div>
<label class="view-settings-toggle" title="${t('viewSettings.lufsColoringTooltip')}"><input type="checkbox" data-setting="lufsColoringEnabled"${cfg.lufsColoringEnabled ? html` checked` : ''}> ${t('viewSettings.lufsColoring')}</label>
<label class="view-settings-toggle" title="${t('viewSettings.lfsStereoRefTooltip')}"><input type="checkbox" data-setting="lufsChannelCorrection"${cfg.lufsChannelCorrection ? html` checked` : ''}> ${t('viewSettings.lfsStereoRef')}</label>
<label class="view-settings-slider${cfg.lufsColoringEnabled ? '' : ' disabled'}">${t('viewSettings.lufsLightness')}
<input type="range" min="10" max="60" step="5" value="${cfg.lufsColorLightness}"${cfg.lufsColoringEnabled ? '' : html` disabled`}> <span class="lufs-lightness-value">${cfg.lufsColorLightness}%</span></label>
</div>`.markup;
    for (const box of container.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')) {
      box.addEventListener('change', () => {
        const settingId = box.dataset['setting']!;
        void storeGainMode({ [settingId]: box.checked }).then(() => {
          render();
          dispatchPageEvent('gainmode-settings-changed', { settingId, value: box.checked });
        });
      });
    }
    const slider = container.querySelector<HTMLInputElement>('input[type="range"]')!;
    slider.addEventListener('input', () => {
      const lightness = Number(slider.value);
      container.querySelector('.lufs-lightness-value')!.textContent = `${lightness}%`;
      void storeGainMode({ lufsColorLightness: lightness });
      dispatchPageEvent('lufs-color-settings-changed', { lightness });
    });
  };
  render();
}
