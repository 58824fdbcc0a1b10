// The gain rules now live in app/gain-rules.ts, below every feature; this name stays only
// until the file list's imports move there.
export * from '../app/gain-rules';
