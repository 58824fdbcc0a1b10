namespace tarn2 {
const char* library_name() { return "tarn2"; }
}  // namespace tarn2
