/*
 * Gives the back end one compile-time name for each error key, so a misspelt name stops the build
 * where a misspelt literal would pass unnoticed. The constants feed two arrays, one for keys that
 * can reach the page and one for keys kept to log events, and each array repeats its constants in
 * declaration order. A key travels from here through app_error into an AppError, whose render()
 * writes it as "code". The page translates by that exact text, so changing a string's value
 * compiles cleanly yet breaks the match. Adding a key takes two edits: the constant and its entry
 * in one array.
 */
#pragma once
// Every error key the back end uses: the ones that reach the page inside an
// AppError and the ones that only appear as `error_code` in log events.
#include <array>
#include <string_view>

namespace tarn2::commands::keys {

// audio
inline constexpr std::string_view kAudioAnalyze = "rustError.audio.analyze";
// Each constant views a string literal, which lives as long as the process, so the view may be
// stored or passed between threads freely. AppError still copies the key into its own string.
// inline lets several source files include this header and share one definition of each constant.
inline constexpr std::string_view kAudioCompressedReaderCreate = "rustError.audio.compressedReaderCreate";
inline constexpr std::string_view kAudioDecode = "rustError.audio.decode";
inline constexpr std::string_view kAudioExtract = "rustError.audio.extract";
inline constexpr std::string_view kAudioHeaderParse = "rustError.audio.headerParse";
inline constexpr std::string_view kAudioParse = "rustError.audio.parse";
inline constexpr std::string_view kAudioReaderCreate = "rustError.audio.readerCreate";
inline constexpr std::string_view kAudioResample = "rustError.audio.resample";
inline constexpr std::string_view kAudioStreaming = "rustError.audio.streaming";
// clipboard
inline constexpr std::string_view kClipboardWrite = "rustError.clipboard.write";
// config
inline constexpr std::string_view kConfigDeserialize = "rustError.config.deserialize";
inline constexpr std::string_view kConfigDirCreate = "rustError.config.dirCreate";
inline constexpr std::string_view kConfigDirResolve = "rustError.config.dirResolve";
inline constexpr std::string_view kConfigFileParse = "rustError.config.fileParse";
inline constexpr std::string_view kConfigFileRead = "rustError.config.fileRead";
inline constexpr std::string_view kConfigFileWrite = "rustError.config.fileWrite";
// No key may be empty: AppError tells a keyed error from a plain sentence by whether its key has
// any characters, so an empty one would reach the page as bare text without a "code".
inline constexpr std::string_view kConfigInvalidFormat = "rustError.config.invalidFormat";
inline constexpr std::string_view kConfigLock = "rustError.config.lock";
inline constexpr std::string_view kConfigSectionNotFound = "rustError.config.sectionNotFound";
inline constexpr std::string_view kConfigSerialize = "rustError.config.serialize";
// dialog
inline constexpr std::string_view kDialogDocumentDir = "rustError.dialog.documentDir";
inline constexpr std::string_view kDialogThread = "rustError.dialog.thread";
// export
inline constexpr std::string_view kExportAppDataDir = "rustError.export.appDataDir";
inline constexpr std::string_view kExportConvert = "rustError.export.convert";
inline constexpr std::string_view kExportEncodeWrite = "rustError.export.encodeWrite";
inline constexpr std::string_view kExportEncoderCreate = "rustError.export.encoderCreate";
inline constexpr std::string_view kExportFinalize = "rustError.export.finalize";
inline constexpr std::string_view kExportFlush = "rustError.export.flush";
inline constexpr std::string_view kExportInvalidConcurrency = "rustError.export.invalidConcurrency";
// A key can be sent without a detail: app_error(kExportJobNotFound) renders as
// {"code":"rustError.export.jobNotFound"}, with the "detail" member absent rather than null.
inline constexpr std::string_view kExportJobNotFound = "rustError.export.jobNotFound";
inline constexpr std::string_view kExportOutputCreate = "rustError.export.outputCreate";
inline constexpr std::string_view kExportOutputPathNotFound = "rustError.export.outputPathNotFound";
inline constexpr std::string_view kExportPipelineCreate = "rustError.export.pipelineCreate";
inline constexpr std::string_view kExportTempDir = "rustError.export.tempDir";
inline constexpr std::string_view kExportUnknownBitDepth = "rustError.export.unknownBitDepth";
inline constexpr std::string_view kExportUnsupportedFileType = "rustError.export.unsupportedFileType";
// externalEditor
inline constexpr std::string_view kExternalEditorNotFound = "rustError.externalEditor.notFound";
inline constexpr std::string_view kExternalEditorOpen = "rustError.externalEditor.open";
// file
inline constexpr std::string_view kFileCopy = "rustError.file.copy";
// The area in the middle keeps similar endings apart: "dirNotFound" here, "sourceNotFound" below
// and "notFound" under externalEditor are separate keys, so compare whole keys and never just
// their tails.
inline constexpr std::string_view kFileDirNotFound = "rustError.file.dirNotFound";
inline constexpr std::string_view kFileDirRead = "rustError.file.dirRead";
inline constexpr std::string_view kFileMetadata = "rustError.file.metadata";
inline constexpr std::string_view kFileModifiedTime = "rustError.file.modifiedTime";
inline constexpr std::string_view kFileNotDirectory = "rustError.file.notDirectory";
inline constexpr std::string_view kFileOpen = "rustError.file.open";
inline constexpr std::string_view kFileRead = "rustError.file.read";
inline constexpr std::string_view kFileReadTooLarge = "rustError.file.readTooLarge";
// Shares its last part with kPlaybackSeek, but this one belongs to the page keys and that one only
// to the log keys.
inline constexpr std::string_view kFileSeek = "rustError.file.seek";
inline constexpr std::string_view kFileSourceNotFound = "rustError.file.sourceNotFound";
// time_convert_error() pairs this key with a fixed detail, so callers need not supply the wording
// themselves.
inline constexpr std::string_view kFileTimeConvert = "rustError.file.timeConvert";
inline constexpr std::string_view kFileWrite = "rustError.file.write";
// playback
inline constexpr std::string_view kPlaybackCommandSend = "rustError.playback.commandSend";
inline constexpr std::string_view kPlaybackDeviceSwitch = "rustError.playback.deviceSwitch";
inline constexpr std::string_view kPlaybackLoad = "rustError.playback.load";
inline constexpr std::string_view kPlaybackPlay = "rustError.playback.play";
inline constexpr std::string_view kPlaybackStateTimeout = "rustError.playback.stateTimeout";
// thread
inline constexpr std::string_view kThread = "rustError.thread";
// verify
inline constexpr std::string_view kVerifyOutputExtract = "rustError.verify.outputExtract";
inline constexpr std::string_view kVerifyOutputParse = "rustError.verify.outputParse";
inline constexpr std::string_view kVerifyOutputRead = "rustError.verify.outputRead";
inline constexpr std::string_view kVerifySourceExtract = "rustError.verify.sourceExtract";
inline constexpr std::string_view kVerifySourceParse = "rustError.verify.sourceParse";
inline constexpr std::string_view kVerifySourceRead = "rustError.verify.sourceRead";
// A JoinError can be passed to app_error directly as the cause, because it has to_string(). With
// this key, a cancelled task 7 would give the code "rustError.verify.taskJoin" and the detail
// "task 7 was cancelled".
inline constexpr std::string_view kVerifyTaskJoin = "rustError.verify.taskJoin";
// window
inline constexpr std::string_view kWindowHelpCreate = "rustError.window.helpCreate";
inline constexpr std::string_view kWindowHelpEval = "rustError.window.helpEval";
inline constexpr std::string_view kWindowHelpFocus = "rustError.window.helpFocus";
inline constexpr std::string_view kWindowMainFocus = "rustError.window.mainFocus";
inline constexpr std::string_view kWindowMainShow = "rustError.window.mainShow";
inline constexpr std::string_view kWindowSplashClose = "rustError.window.splashClose";
inline constexpr std::string_view kWindowSplashShow = "rustError.window.splashShow";
inline constexpr std::string_view kWindowSplashTheme = "rustError.window.splashTheme";

// Only in the `error_code` field of log events.
inline constexpr std::string_view kPanic = "rustError.panic";
// The prefix does not decide the group: kPlaybackLoad is a page key while this one is for logs.
// Nothing in the types enforces the split either, since both groups are plain string views that
// app_error accepts alike.
inline constexpr std::string_view kPlaybackAppHandle = "rustError.playback.appHandle";
inline constexpr std::string_view kPlaybackListDevices = "rustError.playback.listDevices";
inline constexpr std::string_view kPlaybackDeviceRestore = "rustError.playback.deviceRestore";
inline constexpr std::string_view kPlaybackInit = "rustError.playback.init";
inline constexpr std::string_view kPlaybackSeek = "rustError.playback.seek";
inline constexpr std::string_view kPlaybackEmitLock = "rustError.playback.emitLock";
inline constexpr std::string_view kDeviceWatcherStart = "rustError.deviceWatcher.start";
inline constexpr std::string_view kDeviceWatcherSend = "rustError.deviceWatcher.send";

// The size is written out, so it must change along with the list. One entry too many fails to
// compile, but one too few compiles and leaves an empty view at the end. A constant left out of
// the list causes no error either. Code that walks the array cannot count on three dotted parts,
// because kThread is just "rustError.thread".
inline constexpr std::array<std::string_view, 72> kPageKeys = {
    kAudioAnalyze,
    kAudioCompressedReaderCreate,
    kAudioDecode,
    kAudioExtract,
    kAudioHeaderParse,
    kAudioParse,
    kAudioReaderCreate,
    kAudioResample,
    kAudioStreaming,
    kClipboardWrite,
    kConfigDeserialize,
    kConfigDirCreate,
    kConfigDirResolve,
    kConfigFileParse,
    kConfigFileRead,
    kConfigFileWrite,
    kConfigInvalidFormat,
    kConfigLock,
    kConfigSectionNotFound,
    kConfigSerialize,
    kDialogDocumentDir,
    kDialogThread,
    kExportAppDataDir,
    kExportConvert,
    kExportEncodeWrite,
    kExportEncoderCreate,
    kExportFinalize,
    kExportFlush,
    kExportInvalidConcurrency,
    kExportJobNotFound,
    kExportOutputCreate,
    kExportOutputPathNotFound,
    kExportPipelineCreate,
    kExportTempDir,
    kExportUnknownBitDepth,
    kExportUnsupportedFileType,
    kExternalEditorNotFound,
    kExternalEditorOpen,
    kFileCopy,
    kFileDirNotFound,
    kFileDirRead,
    kFileMetadata,
    kFileModifiedTime,
    kFileNotDirectory,
    kFileOpen,
    kFileRead,
    kFileReadTooLarge,
    kFileSeek,
    kFileSourceNotFound,
    kFileTimeConvert,
    kFileWrite,
    kPlaybackCommandSend,
    kPlaybackDeviceSwitch,
    kPlaybackLoad,
    kPlaybackPlay,
    kPlaybackStateTimeout,
    kThread,
    kVerifyOutputExtract,
    kVerifyOutputParse,
    kVerifyOutputRead,
    kVerifySourceExtract,
    kVerifySourceParse,
    kVerifySourceRead,
    kVerifyTaskJoin,
    kWindowHelpCreate,
    kWindowHelpEval,
    kWindowHelpFocus,
    kWindowMainFocus,
    kWindowMainShow,
    kWindowSplashClose,
    kWindowSplashShow,
    kWindowSplashTheme,
};

// Shares no entry with kPageKeys, so the two arrays together hold 72 + 9 = 81 distinct keys. A key
// that starts reaching the page has to move to the other array, with both sizes adjusted: 73 and 8
// after one move.
inline constexpr std::array<std::string_view, 9> kLogOnlyKeys = {
    kPanic,        kPlaybackAppHandle, kPlaybackListDevices, kPlaybackDeviceRestore, kPlaybackInit,
    kPlaybackSeek, kPlaybackEmitLock,  kDeviceWatcherStart,  kDeviceWatcherSend,
};

}  // namespace tarn2::commands::keys
