// The shortcut service now lives in app/shortcuts.ts, below every feature; this name stays
// only until the file list's imports move there.
export * from '../app/shortcuts';
