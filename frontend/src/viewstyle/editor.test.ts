import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../app/i18n';
import { installFakeShell } from '../app/testing/fake-shell';
import { clampPreviewShare, clampSidebarWidth, ViewStyleEditor, type ViewStyleEditorOptions } from './editor';
import type { ListRow } from '../filelist/types';
import { createPreset, type FilterPreset } from './model';

beforeAll(async () => {
  await setLocale('en');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
const editors: ViewStyleEditor[] = [];
afterEach(() => {
  editors.splice(0).forEach((e) => e.close());
  document.body.replaceChildren();
  vi.useRealTimers();
});

function open(extra: Partial<ViewStyleEditorOptions> = {}) {
  const saved: FilterPreset[] = [];
  const closed = vi.fn();
  const editor = new ViewStyleEditor({
    presets: [], presetId: null, items: [],
    onSave: (p) => saved.push(p), onDelete: () => {}, onCancel: closed, onOpenImportExport: () => {}, onPresetReorder: () => {},
    ...extra,
  });
  editors.push(editor);
  const saveButton = () => document.querySelector<HTMLButtonElement>('.vse-save')!;
  const click = (selector: string) => document.querySelector<HTMLElement>(selector)!.click();
  return { editor, saved, closed, saveButton, click };
}

function key(k: string, init: KeyboardEventInit = {}) {
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
}

describe('view-style editor', () => {
  it('saves only with conditions and changes; undo and redo by keys', () => {
    const { editor, saved, saveButton, click } = open();
    expect(saveButton().disabled).toBe(true);
    click('[data-action="add"]');
    expect(saveButton().disabled).toBe(false);
    click('[data-action="remove"]');
    expect(saveButton().disabled).toBe(true);
    key('z', { ctrlKey: true });
    expect(editor.getEditingPreset().conditions).toHaveLength(1);
    key('z', { ctrlKey: true, shiftKey: true });
    expect(editor.getEditingPreset().conditions).toHaveLength(0);
    key('y', { ctrlKey: true });
    key('z', { ctrlKey: true });
    expect(editor.getEditingPreset().conditions).toHaveLength(1);
    key('s', { ctrlKey: true });
    expect(saved).toHaveLength(1);
    expect(saveButton().disabled).toBe(true);
    expect(saveButton().textContent).toBe('Save');
  });

  it('restoring the previous value leaves nothing to save', () => {
    const stored: FilterPreset = { ...createPreset('S', 1), id: 'S', conditions: [{ id: 'c', field: 'lufs', operator: 'lessThan', value: { type: 'number', value: -20 } }] };
    const { saveButton } = open({ presets: [stored], presetId: 'S' });
    const input = document.querySelector<HTMLInputElement>('[data-kind="number"]')!;
    input.value = '-10';
    input.dispatchEvent(new Event('change', { bubbles: true }));
    expect(saveButton().disabled).toBe(false);
    const again = document.querySelector<HTMLInputElement>('[data-kind="number"]')!;
    again.value = '-20';
    again.dispatchEvent(new Event('change', { bubbles: true }));
    expect(saveButton().disabled).toBe(true);
  });

  it('pastes conditions after the selection with new ids and safe colours', () => {
    const { editor, click } = open();
    click('[data-action="add"]');
    click('[data-action="add"]');
    click('.vse-rule[data-index="0"] .vse-priority');
    editor.pasteText(JSON.stringify([{ id: 'old', field: 'name', operator: 'contains', value: { type: 'string', value: 'x' }, highlightStyle: { backgroundColor: 'red;background:url(x)', textColor: '#fff' } }]));
    const conditions = editor.getEditingPreset().conditions;
    expect(conditions.map((c) => c.field)).toEqual(['sampleRate', 'name', 'sampleRate']);
    expect(conditions[1]!.id).not.toBe('old');
    expect(conditions[1]!.highlightStyle).toEqual({ backgroundColor: null, textColor: '#fff' });
    editor.pasteText('{"not": "a list"}');
    expect(editor.getEditingPreset().conditions).toHaveLength(3);
    key('Delete');
    expect(editor.getEditingPreset().conditions.map((c) => c.field)).toEqual(['sampleRate', 'sampleRate']);
  });

  it('previews the first hundred items through filter_file_list and closes on Escape', async () => {
    vi.useFakeTimers();
    const shell = installFakeShell({ filter_file_list: (args) => Object.fromEntries((args['files'] as Array<[string]>).map(([id], i) => [id, { visible: i % 2 === 0, rowHighlightBg: null, rowHighlightText: null, cellHighlights: {} }])) });
    const items = Array.from({ length: 250 }, (_, i) => ({ id: `f${i}`, name: `<b>${i}</b>.wav`, size: 1, lastModified: 0, fullPath: null, gain: 0, initialGain: null, status: 'pending' }) as ListRow);
    const { closed, click } = open({ items });
    click('[data-action="add"]');
    await vi.advanceTimersByTimeAsync(150);
    expect((shell.callsOf('filter_file_list').at(-1)!['files'] as unknown[]).length).toBe(100);
    expect(document.querySelector('.vse-count')!.textContent).toBe('50/100 items (of 250 total)');
    expect(document.querySelectorAll('.vse-preview-table tbody tr')).toHaveLength(50);
    expect(document.querySelector('.vse-preview-table b')).toBeNull();
    key('Escape');
    expect(closed).toHaveBeenCalledOnce();
    expect(document.querySelector('.view-style-editor')).toBeNull();
  });

  it('deleting another view style keeps the edited one; deleting the edited one starts a new one', () => {
    const stored = ['A', 'B'].map((id): FilterPreset => ({ ...createPreset(id, 1), id, conditions: [{ id: 'c', field: 'lufs', operator: 'lessThan', value: { type: 'number', value: -20 } }] }));
    const deleted: string[] = [];
    const { editor, click } = open({ presets: stored, presetId: 'A', onDelete: (id) => deleted.push(id) });
    const menuEntry = (presetId: string, label: string) => {
      click(`.vse-preset[data-id="${presetId}"] [data-action="preset-menu"]`);
      Array.from(document.querySelectorAll<HTMLElement>('.vse-menu-item')).find((b) => b.textContent === label)!.click();
    };
    menuEntry('B', 'Delete');
    expect(editor.getEditingPreset().id).toBe('A');
    expect(document.querySelectorAll('.vse-preset')).toHaveLength(1);
    menuEntry('A', 'Delete');
    expect(deleted).toEqual(['B', 'A']);
    expect(editor.getEditingPreset().conditions).toEqual([]);
    expect(document.querySelector('.vse-save')!.textContent).toBe('Create');
  });

  it('draws the duplicate and favourite marks as vector icons, not font glyphs', () => {
    const stored = [true, false].map((isFavorite, i): FilterPreset => ({ ...createPreset(`S${i}`, 1), id: `S${i}`, isFavorite }));
    open({ presets: stored, presetId: 'S0' });
    const duplicate = document.querySelector<HTMLButtonElement>('[data-action="duplicate"]')!;
    expect(duplicate.querySelector('svg')).not.toBeNull();
    expect(duplicate.textContent!.trim()).toBe('Duplicate');
    const stars = Array.from(document.querySelectorAll('.vse-star'), (star) => [star.querySelector('svg')?.getAttribute('fill'), star.textContent]);
    expect(stars).toEqual([['currentColor', ''], ['none', '']]);
  });

  it('keeps the sidebar within 140 to 600 pixels and the preview within 0.2 to 0.7', () => {
    expect([clampSidebarWidth(undefined), clampSidebarWidth(10), clampSidebarWidth(9999), clampSidebarWidth(300)]).toEqual([280, 140, 600, 300]);
    expect([clampPreviewShare(0), clampPreviewShare(0.5), clampPreviewShare(1)]).toEqual([0.2, 0.5, 0.7]);
  });
});
