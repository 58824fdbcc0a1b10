/*
 * Packs small sets of files in memory, builds a lookup table over the result and checks what comes
 * back from it, both directly and through serve_embedded. Most tests share PackedTable, which
 * holds the packed bytes the table reads from; the tests for bad input hand-build their entries
 * and bodies instead. The last test leaves the samples behind and compares the table compiled into
 * the program with the front-end build on disk.
 */
#include "manifest/embedded_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "embed_packer.h"

namespace tarn2::manifest {
namespace {

const std::string kIndex = "<!doctype html><html lang=\"ja\"><div id=\"app\"></div></html>";
// The leading blank space and the upper-case tag make the type check skip white space and ignore
// case before it finds the markup.
const std::string kGuide = "\n  <!DOCTYPE html><title>guide</title>";
// The explicit length of 16 is needed because the header holds zero bytes; built from the bare
// literal, the string would end after the first 8.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + "picture bytes";
const std::string kScript = "export const x = 1;\n";
const std::string kNotes = "plain notes";

// A table packed the way the build packs the front end, kept alive with its bytes.
struct PackedTable {
  explicit PackedTable(std::vector<SourceFile> files) : packed(pack_files(files, 5, 2)), table(entries(), bodies()) {}

  std::vector<EmbeddedEntry> entries() const {
    std::vector<EmbeddedEntry> out;
    for (const auto& e : packed.entries) out.push_back({e.key, e.body});
    return out;
  }
  // Each body points into the strings of packed and copies nothing. The second value is the size
  // the bytes must have once decompressed.
  std::vector<EmbeddedBody> bodies() const {
    std::vector<EmbeddedBody> out;
    for (const auto& b : packed.bodies) {
      out.push_back({{reinterpret_cast<const unsigned char*>(b.compressed.data()), b.compressed.size()}, b.size});
    }
    return out;
  }

  // Must stay declared before table: members are initialised in declaration order, and table's
  // initialiser reads packed through entries() and bodies(). The compressed bytes also have to
  // live as long as the table.
  PackedFiles packed;
  EmbeddedFileTable table;
};

// There is no "/help.html", so "/help" has to reach the guide through its folder. The U+FFFD names
// are real keys, which lets a request with invalid bytes prove exactly how many replacements it
// was given.
std::vector<SourceFile> site() {
  return {
      {"/index.html", kIndex},
      {"/help/index.html", kGuide},
      {"/help/images/en/filelist.png", kPng},
      {"/assets/index-Ab12.js", kScript},
      {"/\xE8\xB3\x87\xE6\x96\x99.txt", kNotes},  // "/資料.txt"
      {"/\xEF\xBF\xBD"
       "x.txt",
       "one replacement"},                                    // "/\uFFFDx.txt"
      {"/\xEF\xBF\xBD\xEF\xBF\xBD.txt", "two replacements"},  // "/\uFFFD\uFFFD.txt"
      {"/100%zz.txt", "lone percent"},
  };
}

// body is a std::string rather than a C string so that the picture, which contains zero bytes, is
// compared at its full length.
struct Case {
  const char* what;
  const char* path;
  std::string body;
  const char* type;
};

// Several rows reach the main page only through the last candidate. "/help//" loses one slash and
// becomes "/help/", whose attempts "/help/", "/help/.html" and "/help//index.html" all miss, so
// the main page comes back and not the guide.
TEST(EmbeddedLookup, ReducesTheAddressAndFallsBackToThePage) {
  PackedTable t(site());
  const Case cases[] = {
      {"bare origin", "", kIndex, "text/html"},
      {"root", "/", kIndex, "text/html"},
      {"query on the root", "/?token=abc", kIndex, "text/html"},
      {"folder through /index.html, typed from its bytes", "/help", kGuide, "text/html"},
      {"folder with trailing slash", "/help/", kGuide, "text/html"},
      {"page through .html", "/help/index", kGuide, "text/html"},
      {"query left for the page", "/help/index.html?lang=zh-TW&theme=light", kGuide, "text/html"},
      {"fragment dropped", "/help/index.html#export", kGuide, "text/html"},
      {"fragment before a query", "/help/index.html#a?b", kGuide, "text/html"},
      {"other letter case only through the last fallback", "/Index.html", kIndex, "text/html"},
      {"picture typed from its bytes", "/help/images/en/filelist.png", kPng, "image/png"},
      {"escaped dot decoded before lookup", "/help/images/en/filelist%2Epng", kPng, "image/png"},
      {"escaped letters in either case", "/help/images/en/filelist%2epng", kPng, "image/png"},
      {"module script", "/assets/index-Ab12.js", kScript, "text/javascript"},
      {"missing script gets the page, typed by the name asked for", "/assets/gone-1.js", kIndex, "text/javascript"},
      {"no leading slash", "assets/index-Ab12.js", kScript, "text/javascript"},
      {"escaped UTF-8 name, unknown bytes", "/%E8%B3%87%E6%96%99.txt", kNotes, "application/octet-stream"},
      {"invalid byte becomes U+FFFD", "/%FFx.txt", "one replacement", "application/octet-stream"},
      {"truncated sequence becomes one U+FFFD", "/%E3%81x.txt", "one replacement", "application/octet-stream"},
      {"overlong form becomes one U+FFFD per byte", "/%C0%AF.txt", "two replacements", "application/octet-stream"},
      {"percent without two hex digits kept", "/100%zz.txt", "lone percent", "application/octet-stream"},
      {"only one trailing slash removed", "/help//", kIndex, "text/html"},
      {"dot segments are not resolved", "/help/../index.html", kIndex, "text/html"},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message; the EXPECT checks let the remaining rows run after
    // a failure.
    SCOPED_TRACE(c.what);
    ServedFile served = serve_embedded(t.table, c.path);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, c.body);
    EXPECT_EQ(served.content_type, c.type);
  }
}

// "/help" still finds its folder page without a main page. The other two paths run out of
// candidates, and the ".png" one shows that the error is sent as text/plain whatever extension was
// asked for.
TEST(EmbeddedLookup, AnswersAnErrorOnlyWhenThePageItselfIsMissing) {
  PackedTable t({{"/help/index.html", kGuide}});
  EXPECT_EQ(serve_embedded(t.table, "/help").body, kGuide);

  for (const char* path : {"/", "/nothing.png"}) {
    ServedFile served = serve_embedded(t.table, path);
    EXPECT_EQ(served.status, 500) << path;
    EXPECT_EQ(served.content_type, "text/plain");
    EXPECT_FALSE(served.body.empty());
  }
}

TEST(EmbeddedPacking, IdenticalFilesShareOneBody) {
  // Begins with all the bytes of kPng, so a packer that compared only the start of a file would
  // wrongly merge the two.
  const std::string other = kPng + "other";
  PackedTable t({
      {"/help/images/controls-setting.png", kPng},
      {"/help/images/en/controls-setting.png", kPng},
      {"/help/images/ja/controls-setting.png", kPng},
      {"/help/images/ja/overview.png", other},
      {"/index.html", kIndex},
  });
  // Five keys need three bodies: one for the three equal pictures, one for the longer picture and
  // one for the page.
  EXPECT_EQ(t.table.key_count(), 5u);
  EXPECT_EQ(t.table.body_count(), 3u);
  // The files are listed in ascending key order, so positions 0 and 2 are equal pictures whether
  // the packer keeps the input order or sorts by key.
  EXPECT_EQ(t.packed.entries[0].body, t.packed.entries[2].body);
  for (const char* key : {"/help/images/controls-setting.png", "/help/images/en/controls-setting.png",
                          "/help/images/ja/controls-setting.png"}) {
    EXPECT_EQ(t.table.get(key), kPng) << key;
  }
  EXPECT_EQ(t.table.get("/help/images/ja/overview.png"), other);
}

// A body is decompressed once and kept, whichever of its keys asks; a client that
// takes Brotli gets the bytes as the build stored them.
TEST(EmbeddedTable, DecompressesEachBodyOnceAndHandsOutTheStoredBytes) {
  PackedTable t({{"/help/images/en/a.png", kPng}, {"/help/images/ja/a.png", kPng}, {"/index.html", kIndex}});
  auto first = t.table.plain("/help/images/en/a.png");
  auto shared = t.table.plain("/help/images/ja/a.png");
  auto again = t.table.plain("/help/images/en/a.png");
  ASSERT_TRUE(first && shared && again);
  EXPECT_EQ(*first, kPng);
  // Equal addresses, not just equal bytes, show that both keys and the repeated request read the
  // same decompressed copy.
  EXPECT_EQ(first->data(), shared->data());
  EXPECT_EQ(first->data(), again->data());

  auto stored = t.table.stored("/index.html");
  ASSERT_TRUE(stored);
  // The entry is searched by key so that the test does not depend on the order in which the packer
  // lists entries or bodies.
  const auto index = std::find_if(t.packed.entries.begin(), t.packed.entries.end(),
                                  [](const auto& e) { return e.key == "/index.html"; });
  ASSERT_NE(index, t.packed.entries.end());
  const auto& packed = t.packed.bodies[index->body].compressed;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored->data()), stored->size()), packed);
  ServedFile served = serve_embedded(t.table, "/");
  EXPECT_EQ(served.body, kIndex);
  // Comparing addresses shows that the served Brotli bytes are the stored ones and not a fresh
  // copy.
  EXPECT_EQ(served.brotli.data(), stored->data());
  EXPECT_EQ(served.brotli.size(), stored->size());
  EXPECT_FALSE(t.table.stored("/missing"));
  // The temporary table lives until the end of the full expression, so it still exists when
  // empty() runs. With no files the answer is the error, which carries no Brotli bytes.
  EXPECT_TRUE(serve_embedded(PackedTable({}).table, "/").brotli.empty());
}

TEST(EmbeddedPacking, RoundTripsEmptyAndLargeFiles) {
  std::string large;
  // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same noise on every run.
  // The top byte is taken because the low bits of such a generator repeat after short periods.
  std::uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245u + 12345u;
    large.push_back(static_cast<char>(x >> 24));
  }
  PackedTable t({{"/empty.txt", ""}, {"/noise.bin", large}, {"/index.html", kIndex}});
  // An empty file is a found file with no bytes, which differs from the nullopt of an unknown key.
  EXPECT_EQ(t.table.get("/empty.txt"), "");
  EXPECT_EQ(t.table.get("/noise.bin"), large);
  EXPECT_EQ(t.table.get("/missing"), std::nullopt);
  // get matches keys exactly: a shortened name or an added slash finds nothing, because the
  // fallbacks belong to serve_embedded.
  EXPECT_EQ(t.table.get("/index.htm"), std::nullopt);
  EXPECT_EQ(t.table.get("/index.html/"), std::nullopt);
}

TEST(EmbeddedTable, RefusesEntriesWithoutABodyAndRepeatedKeys) {
  const unsigned char empty_stream[] = {0x06};  // Brotli for no bytes
  std::vector<EmbeddedBody> bodies{{{empty_stream, 1}, 0}};
  // With a single body the only valid index is 0, so 1 is the first one out of range. The next
  // check repeats a key with a valid index, so the repetition alone must cause the refusal.
  EXPECT_THROW(EmbeddedFileTable({{"/a", 1}}, bodies), std::invalid_argument);
  EXPECT_THROW(EmbeddedFileTable({{"/a", 0}, {"/a", 0}}, bodies), std::invalid_argument);
  EXPECT_EQ(EmbeddedFileTable({{"/a", 0}}, bodies).get("/a"), "");
}

TEST(EmbeddedTable, DoesNotServeADamagedBody) {
  // Kept in a named string because both bodies below point into it.
  const std::string packed = pack_files({{"/a", kGuide}}, 5, 1).bodies[0].compressed;
  std::vector<EmbeddedBody> bodies{
      {{reinterpret_cast<const unsigned char*>(packed.data()), packed.size() / 2}, kGuide.size()},
      {{reinterpret_cast<const unsigned char*>(packed.data()), packed.size()}, kGuide.size() - 1}};
  EmbeddedFileTable table({{"/truncated", 0}, {"/wrong-size", 1}}, bodies);
  EXPECT_EQ(table.get("/truncated"), std::nullopt);
  EXPECT_EQ(table.get("/wrong-size"), std::nullopt);
}

// Binary mode keeps line endings as they are, which a byte-for-byte comparison needs. An empty
// file gives an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// The table compiled into the program holds every file of the front-end build, byte for byte.
TEST(GeneratedTable, HoldsEveryFileOfTheFrontEndBuild) {
  namespace fs = std::filesystem;
  const fs::path dist = TARN2_FRONTEND_DIST;
  const EmbeddedFileTable& table = embedded_file_table();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Turns a path on disk into the table's key form: "help/index.html" below dist becomes
    // "/help/index.html", with forward slashes on every platform.
    const std::string key = "/" + entry.path().lexically_relative(dist).generic_string();
    EXPECT_EQ(table.get(key), read_file(entry.path())) << key;
  }
  // Without this check, an empty build folder and an empty table would agree and the test would
  // pass.
  EXPECT_GT(files, 0u);
  // Every file was looked up above, so equal counts also rule out keys in the table that have no
  // file in the build.
  EXPECT_EQ(table.key_count(), files);

  ServedFile page = serve_embedded(table, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_NE(page.body.find("<html lang=\"ja\">"), std::string::npos);
}

}  // namespace
}  // namespace tarn2::manifest
