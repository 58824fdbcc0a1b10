// Our temporaries' names: what every writer makes is recognised, and nothing a
// user would name a file is, however close it comes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>

#include "support/temporary_files.h"
#include "support/utf8.h"

namespace support {
namespace {

TEST(TemporaryFiles, OnlyTheExactMarkedNameIsOurs) {
  const std::string made = temporary_name("mix.trn2");
  EXPECT_TRUE(is_temporary_name(made, "mix.trn2")) << made;
  EXPECT_FALSE(is_temporary_name(made, "mix.trn")) << "another target's";
  EXPECT_NE(made, temporary_name("mix.trn2"));

  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {".mix.trn2.tarn2-tmp-0123456789ab.part", true},
      {".mix.trn2.backup", false},  // the user's, of the shape our names once had
      {".mix.trn2.Notes1", false},
      {".mix.trn2.abc123", false},
      {".mix.trn2.tarn2-tmp-0123456789ab.part.bak", false},
      {".mix.trn2.tarn2-tmp-0123456789a.part", false},    // one digit short
      {".mix.trn2.tarn2-tmp-0123456789abc.part", false},  // one too many
      {".mix.trn2.tarn2-tmp-0123456789AB.part", false},   // not our digits
      {".mix.trn2.tarn2-tmp-0123456789ag.part", false},
      {".mix.trn2.tarn2-tmp-0123456789ab.tmp", false},
      {"mix.trn2.tarn2-tmp-0123456789ab.part", false},  // not hidden
      {"..mix.trn2.tarn2-tmp-0123456789ab.part", false},
      {".mix.trn2.tarn2-tmp-0123456789ab", false},
      {".other.trn2.tarn2-tmp-0123456789ab.part", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_temporary_name(c.name, "mix.trn2"), c.ours) << c.name;
}

// A target whose name already fills most of the limit still gets a temporary
// that the system accepts, and the sweep still knows it.
TEST(TemporaryFiles, ALongTargetNameStillGivesAUsableName) {
  char pattern[] = "/tmp/tarn2-temporaries-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  std::string owner(NAME_MAX - 12, 'a');
  owner.replace(225, 3, "日");  // where the name must be cut: never inside a character
  for (const std::string& target : {owner, owner.substr(1), owner.substr(2)}) {
    auto made = create_temporary(dir_fd, target);
    ASSERT_TRUE(made) << made.error().to_string();
    ::close(made->fd);
    EXPECT_LE(made->name.size(), size_t{NAME_MAX});
    EXPECT_TRUE(is_valid_utf8(made->name)) << made->name;
    EXPECT_TRUE(is_temporary_name(made->name, target));
    EXPECT_EQ(remove_stale_temporaries(dir_fd, target, std::chrono::seconds(0)), 1u);
  }
  ::close(dir_fd);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace support
