// Build-time program: packs the front-end build directory into the C++ source of the
// embedded-file table. The compressed bodies go into one binary file that the generated
// source pulls in with `.incbin`, so even megabytes of pictures compile in an instant.
//
//   tarn2_embed_frontend <front-end dist dir> <output .cpp> <output blob>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "embed_packer.h"

namespace fs = std::filesystem;
using tarn2::manifest::PackedFiles;
using tarn2::manifest::SourceFile;

namespace {

constexpr int kQuality = 11;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

std::vector<SourceFile> collect(const fs::path& dist) {
  std::vector<SourceFile> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::string key = std::string("/").append(entry.path().lexically_relative(dist).generic_string());
    files.push_back(SourceFile{std::move(key), read_file(entry.path())});
  }
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

// A C++ string literal holding exactly these bytes; octal escapes keep every byte
// unambiguous whatever follows it.
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    }
  }
  return out + "\"";
}

void write_blob(const PackedFiles& packed, const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& body : packed.bodies) {
    out.write(body.compressed.data(), static_cast<std::streamsize>(body.compressed.size()));
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void write_source(const PackedFiles& packed, const fs::path& blob, const fs::path& path) {
  std::string blob_path = fs::absolute(blob).string();
  if (blob_path.find_first_of("\"\\\n") != std::string::npos) {
    throw std::runtime_error(
        "the build directory path may not contain quotes, backslashes "
        "or line breaks: " +
        blob_path);
  }
  std::ostringstream src;
  src << "// Generated from the front-end build by tarn2_embed_frontend. Do not edit.\n"
         "#include <iterator>\n\n"
         "#include \"manifest/embedded_files.h\"\n\n"
         "__asm__(\".pushsection .rodata.tarn2_embedded, \\\"a\\\", @progbits\\n\"\n"
         "        \".balign 16\\n\"\n"
         "        \".globl tarn2_embedded_blob\\n\"\n"
         "        \".hidden tarn2_embedded_blob\\n\"\n"
         "        \"tarn2_embedded_blob:\\n\"\n"
         "        \".incbin \\\""
      << blob_path
      << "\\\"\\n\"\n"
         "        \".popsection\\n\");\n\n"
         "extern \"C\" const unsigned char tarn2_embedded_blob[];\n\n"
         "namespace tarn2::manifest {\n"
         "namespace {\n\n"
         "struct StoredBody {\n"
         "  std::size_t offset;\n"
         "  std::size_t compressed;\n"
         "  std::size_t size;\n"
         "};\n\n"
         "constexpr StoredBody kBodies[] = {\n";
  std::size_t offset = 0;
  for (const auto& body : packed.bodies) {
    src << "    {" << offset << "u, " << body.compressed.size() << "u, " << body.size << "u},\n";
    offset += body.compressed.size();
  }
  src << "};\n\n"
         "constexpr EmbeddedEntry kEntries[] = {\n";
  for (const auto& entry : packed.entries) {
    src << "    {" << cpp_literal(entry.key) << ", " << entry.body << "u},\n";
  }
  src << "};\n\n"
         "}  // namespace\n\n"
         "const EmbeddedFileTable& embedded_file_table() {\n"
         "  static const EmbeddedFileTable table = [] {\n"
         "    std::vector<EmbeddedBody> bodies;\n"
         "    bodies.reserve(std::size(kBodies));\n"
         "    for (const StoredBody& b : kBodies) {\n"
         "      bodies.push_back(EmbeddedBody{{tarn2_embedded_blob + b.offset, b.compressed}, "
         "b.size});\n"
         "    }\n"
         "    return EmbeddedFileTable({std::begin(kEntries), std::end(kEntries)}, "
         "std::move(bodies));\n"
         "  }();\n"
         "  return table;\n"
         "}\n\n"
         "}  // namespace tarn2::manifest\n";

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << src.str();
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tarn2_embed_frontend <dist dir> <output .cpp> <output blob>\n";
    return 2;
  }
  try {
    const fs::path dist = argv[1];
    std::vector<SourceFile> files = collect(dist);
    bool has_index = std::any_of(files.begin(), files.end(),
                                 [](const SourceFile& f) { return f.key == "/index.html"; });
    if (!has_index) {
      std::cerr << "tarn2_embed_frontend: " << dist.string()
                << " has no index.html; the front-end build did not produce the pages\n";
      return 1;
    }
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 3u);
    PackedFiles packed = tarn2::manifest::pack_files(files, kQuality, threads);
    write_blob(packed, argv[3]);
    write_source(packed, argv[3], argv[2]);
    std::size_t compressed = 0;
    for (const auto& body : packed.bodies) compressed += body.compressed.size();
    std::cout << "embedded " << packed.entries.size() << " files as " << packed.bodies.size() << " bodies, "
              << compressed << " compressed bytes\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tarn2_embed_frontend: " << e.what() << "\n";
    return 1;
  }
}
