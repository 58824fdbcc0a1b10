namespace support {
// Kept so the library always has a translation unit while it grows.
const char* library_name() { return "support"; }
}  // namespace support
