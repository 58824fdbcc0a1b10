// What the export dialog's tests share: the page opened with the export entry, the
// dialog opened on rows as the file list hands them over, a row of its list.

import assert from 'node:assert/strict';

import { openBrowser } from './harness.mjs';

const kStartMs = 150_000;

// Opens the main window with the export entry (and the frame entry when asked), as a
// machine of `processors` cores, closing the first start's welcome like a user.
// The export runs min(max(2, processors - 1), 8) files at once.
export async function openExportPage(t, bridge, { processors = 4, viewport, frame = false } = {}) {
  const context = await openBrowser(t);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.addInitScript((n) => Object.defineProperty(Navigator.prototype, 'hardwareConcurrency', { get: () => n }), processors);
  if (viewport) await page.setViewportSize(viewport);
  await page.goto(`${bridge.url}&window=main&export-probe${frame ? '&frame-probe' : ''}`);
  await page.locator('.info-popup-ok-btn').click({ timeout: kStartMs });
  await page.waitForFunction(
    (withFrame) => document.documentElement.dataset.appState === 'ready' && window.__tarnExport !== undefined && (!withFrame || window.__tarnFrame !== undefined),
    frame,
    { timeout: kStartMs },
  );
  return { page, errors };
}

// Opens the dialog on `files` ([id, path] or [id, path, gain in dB] entries) with the
// header the back end reads of each, and records every status a row shows, in order (window.rowStatuses), so a test
// sees the progress and not only the end.
export async function openExportDialog(page, files) {
  const opened = await page.evaluate(async (list) => {
    const rows = [];
    for (const [id, file, gain = 0] of list) {
      const h = await window.__tarn.invoke('parse_audio_header', { path: file });
      rows.push({
        id,
        name: file.split('/').pop(),
        path: file,
        audio: { channels: h.channels, bitDepth: h.bitDepth, encoding: h.encoding, sampleRate: h.sampleRate, bitRate: h.bitRate, duration: h.duration },
        gain,
      });
    }
    window.rowStatuses = {};
    new MutationObserver((records) => {
      for (const r of records) {
        const row = r.target;
        if (!(row instanceof HTMLElement) || !row.dataset.fileId) continue;
        const seen = (window.rowStatuses[row.dataset.fileId] ??= []);
        if (seen.at(-1) !== row.dataset.status) seen.push(row.dataset.status);
      }
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['data-status'] });
    return window.__tarnExport.openExportDialog(rows);
  }, files);
  assert.equal(opened, true);
  await page.locator('.export-dialog').waitFor();
}

export const exportRow = (page, id) => page.locator(`.export-row[data-file-id="${id}"]`);
