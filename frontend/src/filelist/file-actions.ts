// Handing the list's files to other programs: the file manager, its properties window and
// the external editor chosen by the user (asked for when none is set or the set one fails).

import { configService } from '../app/config';
import { t } from '../app/i18n';
import { invoke } from '../app/ipc';

export const MAX_REVEALED = 10;

type ToastFn = (text: string) => void;

function toastError(): ToastFn {
  const toast = (window as unknown as { toast?: { error?: ToastFn } }).toast;
  return (text) => toast?.error?.(text);
}

export async function showInFileManager(paths: readonly string[]): Promise<void> {
  for (const path of paths.slice(0, MAX_REVEALED)) {
    try {
      await invoke('show_in_file_manager', { path });
    } catch (error) {
      console.error('[FileList] show_in_file_manager error:', error);
    }
  }
}

export async function showFileProperties(paths: readonly string[]): Promise<void> {
  try {
    await invoke('show_file_properties', { paths });
  } catch (error) {
    console.error('[FileList] show_file_properties error:', error);
  }
}

async function pickEditor(defaultPath: string | null): Promise<string | null> {
  const chosen = await invoke('pick_external_editor', { defaultPath });
  if (!chosen) return null;
  const general = configService.get('general');
  general.externalEditorPath = chosen;
  await configService.set('general', general).catch((error: unknown) => console.error('[FileList] externalEditorPath save failed:', error));
  return chosen;
}

export async function openInExternalEditor(paths: readonly string[]): Promise<void> {
  if (paths.length === 0) return;
  const filePaths = [...paths];
  try {
    let editor = configService.get('general').externalEditorPath ?? '';
    if (!editor) {
      const chosen = await pickEditor(null);
      if (!chosen) return;
      editor = chosen;
    }
    try {
      await invoke('open_in_external_editor', { editorPath: editor, filePaths });
      return;
    } catch (error) {
      console.error('[FileList] open_in_external_editor error:', error);
      toastError()(t('toast.externalEditor.notFound'));
    }
    const again = await pickEditor(editor || null);
    if (!again) return;
    try {
      await invoke('open_in_external_editor', { editorPath: again, filePaths });
    } catch (error) {
      console.error('[FileList] open_in_external_editor retry error:', error);
      toastError()(t('toast.externalEditor.openError'));
    }
  } catch (error) {
    // The editor picker itself failed: the flow ends quietly.
    console.error('[FileList] pick_external_editor error:', error);
  }
}
