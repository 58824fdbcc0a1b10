namespace audio_core {
const char* library_name() { return "audio_core"; }
}  // namespace audio_core
