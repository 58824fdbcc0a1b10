// Texts of the file list's cells and of the status bar: pure functions of row values.

export interface AudioHeaderInfo {
  fileType?: string | null;
  encoding?: string | null;
}

/** The format cell: the container's name, and for Ogg the codec inside it. */
export function getFormatDisplay(info: AudioHeaderInfo): string {
  const type = (info.fileType ?? '').toLowerCase();
  switch (type) {
    case 'wav': return 'WAV';
    case 'aiff':
    case 'aifc': return 'AIFF';
    case 'flac': return 'FLAC';
    case 'mp3': return 'MP3';
    case 'aac': return 'AAC';
    case 'm4a': return 'M4A AAC';
    case 'ogg': {
      const encoding = (info.encoding ?? '').toLowerCase();
      const codec = encoding === 'vorbis' ? 'Vorbis' : encoding === 'flac' ? 'FLAC' : encoding === 'opus' ? 'Opus' : encoding.toUpperCase();
      return `OGG ${codec}`;
    }
    default: return type.toUpperCase();
  }
}

/** The selection total's size: units of 1024, the unit chosen by the byte count itself. */
export function formatSelectionSize(bytes: number): string {
  if (!(bytes > 0)) return '';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

/** h:mm:ss with hours, else m:ss; fractions of a second are dropped. */
export function formatSelectionDuration(seconds: number): string {
  if (!(seconds > 0)) return '';
  const whole = Math.floor(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  const ss = String(s).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

export const MAX_LISTED_REJECTED = 8;

export interface RejectedFile {
  name: string;
  kind: string;
  code: string;
}

/** "a.wav（empty）, b.wav（corrupted） ほか2件": at most eight names, then the count left out. */
export function summarizeRejected(files: readonly RejectedFile[]): string {
  const listed = files.slice(0, MAX_LISTED_REJECTED).map((f) => `${f.name}（${f.code}）`).join(', ');
  const rest = files.length - MAX_LISTED_REJECTED;
  return rest > 0 ? `${listed} ほか${rest}件` : listed;
}

/** The text after the last "/" or "\", or the whole path without either. */
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut >= 0 ? path.slice(cut + 1) : path;
}

/** A list-document path counts whatever the letter case of its extension. */
export function isListDocumentPath(path: string): boolean {
  return path.toLowerCase().endsWith('.trn2');
}
