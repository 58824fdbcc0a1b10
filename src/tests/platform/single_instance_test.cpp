// The single-instance handshake over a real socket in a private temporary directory.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/single_instance.h"

namespace tarn2 {
namespace {

namespace fs = std::filesystem;
using platform::LaunchRequest;

// Gives each test its own directory and collects the launches a listener hands over. The mutex
// guards received_, since the callback may run on another thread than the test.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarn2-instance-XXXXXX";
    base_ = ::mkdtemp(pattern);
    // Only named, not created: claiming the instance has to make it, with the right permissions.
    dir_ = base_ / "runtime";
  }
  void TearDown() override { fs::remove_all(base_); }

  // Waits until the listener has handed `count` launches over.
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so a launch that came early is not missed; after
    // five seconds the test fails instead of hanging.
    return ready_.wait_for(lock, std::chrono::seconds(5), [&] { return received_.size() >= count; });
  }
  platform::InstanceListener::OnLaunch recorder() {
    return [this](LaunchRequest r) {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(r));
      ready_.notify_all();
    };
  }

  fs::path base_, dir_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<LaunchRequest> received_;
};

TEST_F(SingleInstance, SecondLaunchHandsItsArgumentsToTheFirst) {
  auto first = platform::claim_single_instance(dir_, {"/one", {"tarn2"}}, recorder());
  // There are two levels: the outer result tells whether claiming worked, the inner one whether
  // this caller became the first instance and owns a listener.
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The byte FF is not valid UTF-8, so the arguments have to travel as raw bytes.
  const LaunchRequest later{"/home/u/elsewhere", {"tarn2", "x.trn2", std::string("b\xFF.trn2")}};
  auto second = platform::claim_single_instance(dir_, later, [](LaunchRequest) { FAIL() << "second listener"; });
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second);  // handed over: no listener of its own
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(received_[0], later);
}

TEST_F(SingleInstance, SocketLeftByAnEndedInstanceIsTakenOver) {
  {
    // The listener ends with this block, so the later claim does not meet a living instance.
    auto gone = platform::claim_single_instance(dir_, {"/", {"tarn2"}}, nullptr);
    ASSERT_TRUE(gone && *gone);
  }
  // A socket file that nobody listens on.
  fs::create_directories(dir_);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Zeroed, so that the path copied in below is followed by a terminating null.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir_ / "instance.sock").string();
  std::copy(path.begin(), path.end(), addr.sun_path);
  // Bound but never listening: closing the descriptor leaves the socket file in place, and a
  // connection to it is refused, as after a crash.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
  auto claim = platform::claim_single_instance(dir_, {"/", {"tarn2"}}, recorder());
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_TRUE(*claim);
}

TEST_F(SingleInstance, DirectoryOpenToOthersIsMadePrivateAndAForeignOneRefused) {
  // The wide mode is set separately because the umask would narrow it at creation.
  fs::create_directories(dir_);
  ::chmod(dir_.c_str(), 0777);
  ASSERT_TRUE(platform::ensure_socket_dir(dir_));
  struct stat st {};
  ::stat(dir_.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The private mode is checked for every user; only the refusal needs root.
  if (::getuid() != 0) GTEST_SKIP() << "handing a directory to another user needs root";
  ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
  auto refused = platform::claim_single_instance(dir_, {"/", {"tarn2"}}, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("belongs to another user"), std::string::npos);
}

TEST(LaunchRequestBytes, RoundTripAndRefusals) {
  // An empty argument and one with a newline show that neither can serve as a separator in the
  // encoding.
  const LaunchRequest request{"/cwd", {"tarn2", "", "a\nb"}};
  const std::string bytes = platform::encode_launch_request(request);
  EXPECT_EQ(platform::decode_launch_request(bytes), request);
  // The bytes must be used up exactly: one too few and one too many are both refused.
  EXPECT_FALSE(platform::decode_launch_request(bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(platform::decode_launch_request(bytes + "x"));
  EXPECT_FALSE(platform::decode_launch_request(""));
  // A count far beyond what the bytes hold is refused before anything is reserved.
  EXPECT_FALSE(platform::decode_launch_request(std::string("\xFF\xFF\xFF\x7F", 4)));
  // The explicit size keeps the zero bytes, at which a plain literal would end. The second number,
  // read low byte first, promises 65535 bytes, and none follow.
  EXPECT_FALSE(platform::decode_launch_request(std::string("\x01\x00\x00\x00\xFF\xFF\x00\x00", 8)));
}

}  // namespace
}  // namespace tarn2
