// The application's version, put in by the build (see build/version.ts).

declare const __TARN2_VERSION__: string;

export const appVersion: string = __TARN2_VERSION__;
