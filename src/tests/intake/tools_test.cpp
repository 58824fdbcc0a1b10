// Handing files to other programs, checked against stand-ins: a file manager that
// owns org.freedesktop.FileManager1 on a private session bus and records its
// calls, and an editor and an opener on PATH that record their arguments.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "intake/intake_support.h"
#include "platform/file_manager.h"
#include "platform/file_uris.h"
#include "test_dispatch.h"

namespace tarn2 {
namespace {

using testing::TempDir;

// Runs the commands that hand files and addresses to other programs and compares what arrived with
// what was passed in. The tests point DBUS_SESSION_BUS_ADDRESS or PATH at their own temporary
// directory, then invoke a command or call platform::open_address. D-Bus calls are collected by a
// serving thread under a mutex, and the test waits on a condition variable; started programs leave
// a record file that the test polls for. The environment and the receiving side must be ready
// before the command runs.
std::string jq(const std::string& s) { return support::json_string(s); }

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The value is copied before setenv, because the pointer from getenv may stop being valid once
    // the variable changes.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was unset is removed again instead of staying behind empty. Nested scopes on
    // one name unwind in reverse, so the outermost restores the original.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A session bus of our own with no activatable services.
class PrivateBus {
 public:
  // The configuration names no service directories, so the daemon can start nothing on demand: a
  // service name exists here when a connected client owns it. The socket lies in dir, which must
  // outlive the bus.
  explicit PrivateBus(const TempDir& dir) {
    address_ = "unix:path=" + dir / "bus";
    testing::write_bytes(dir / "bus.conf",
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>" +
                             address_ +
                             "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>");
    const std::string pid = testing::run_output("dbus-daemon --config-file=" + testing::shell_quote(dir / "bus.conf") +
                                                " --fork --print-pid </dev/null");
    // Output without a leading number makes atoi return 0, which running() reports as a failed
    // start.
    pid_ = static_cast<pid_t>(std::atoi(pid.c_str()));
  }
  ~PrivateBus() {
    // With pid 0, kill would send the signal to the whole process group of the test.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool running() const { return pid_ > 0; }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = 0;
};

// The stand-in file manager: owns the name and records each call's method and paths.
class StandInFileManager {
 public:
  // Blocks until serve() has reported its result, so no command is sent before the name is
  // claimed. The wait gives up after 30 seconds, so callers check owns_name() afterwards.
  explicit StandInFileManager(const std::string& address) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ready_; });
  }
  ~StandInFileManager() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    // serve() and on_call() reach this object through a raw pointer, so the thread must end before
    // the members are destroyed.
    thread_.join();
  }
  bool owns_name() {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  // Returns a copy once at least count calls have arrived, or whatever is there after 30 seconds.
  // A timeout isn't reported, so the caller checks the size.
  std::vector<std::pair<std::string, std::vector<std::string>>> wait_calls(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_.size() >= count; });
    return calls_;
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Runs on the serving thread, from its main loop. URIs are turned back into paths, so a test
  // compares with the plain paths it gave the command.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInFileManager*>(data);
    GVariantIter* iter = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &iter, &startup);
    std::vector<std::string> paths;
    const gchar* uri = nullptr;
    // A URI that gives no path is recorded with a leading "?", so it fails the comparison instead
    // of vanishing from the list.
    while (g_variant_iter_next(iter, "&s", &uri))
      paths.push_back(platform::file_uri_to_path(uri).value_or(std::string("?").append(uri)));
    g_variant_iter_free(iter);
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.emplace_back(method, std::move(paths));
    }
    self->changed_.notify_all();
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // Must come before the object is registered: GDBus delivers method calls to the context that
    // was the thread default at registration, and loop_ runs this one.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // GDBus checks incoming arguments against these signatures first, so on_call can unpack a
    // string array and a string without testing the type.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "<method name='ShowItemProperties'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    bool owned = false;
    if (bus != nullptr && node != nullptr) {
      // Registered before the name is requested, so whoever sees the name owned finds the object
      // in place.
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        // In D-Bus a reply of 1 says the caller is now the primary owner. Another reply or a
        // failed call leaves owned false.
        owned = result == 1;
        g_variant_unref(reply);
      }
    }
    {
      // Failure is published too, otherwise the constructor would sit out its full 30 seconds.
      std::lock_guard lock(mutex_);
      owned_ = owned;
      ready_ = true;
    }
    changed_.notify_all();
    if (owned) g_main_loop_run(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool owned_ = false;
  std::vector<std::pair<std::string, std::vector<std::string>>> calls_;
};

// A program that writes its arguments (NUL-terminated each) and its open file
// descriptors next to itself, then ends.
std::string make_recorder(const TempDir& dir, const std::string& name) {
  const std::string script = dir / name;
  const std::string record = dir / (name + ".args");
  // The move to the final name comes last, so once the record exists, both it and the descriptor
  // list are complete. The quoted "$@" keeps each argument whole, and the NUL after each one lets
  // arguments contain line breaks. $$ is the shell's own process, so the list shows the
  // descriptors it holds.
  testing::write_bytes(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > " +
                                   testing::shell_quote(record + ".tmp") + "\nls /proc/$$/fd > " +
                                   testing::shell_quote(record + ".fds") + "\nmv " +
                                   testing::shell_quote(record + ".tmp") + " " + testing::shell_quote(record) + "\n");
  ::chmod(script.c_str(), 0755);
  return record;
}

std::vector<std::string> wait_record(const std::string& record) {
  // 600 pauses of 50 ms allow about 30 seconds, because the recorder may still be running when the
  // command has returned.
  for (int i = 0; i < 600 && !std::filesystem::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string bytes = testing::read_bytes(record);
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Each NUL ends one argument, so an empty argument is kept as an empty string. Bytes after the
    // last NUL are dropped.
    if (bytes[i] != '\0') continue;
    args.push_back(bytes.substr(start, i - start));
    start = i + 1;
  }
  return args;
}

// Children of this process that have ended and were never collected.
int zombie_children() {
  int zombies = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing::read_bytes(entry.path().string() + "/stat");
    // The text reads "pid (name) state ppid", and the name may itself contain parentheses, so the
    // last ")" counts. In "41 (a) b) Z 7" that is index 8, which puts the state at 10 and the
    // parent at 12.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    const char state = stat[close + 2];
    const long ppid = std::atol(stat.c_str() + close + 4);
    if (ppid == ::getpid() && state == 'Z') ++zombies;
  }
  return zombies;
}

// Scans repeatedly for about 10 seconds, since an ended child stays a zombie until it is
// collected. A child that is still running isn't counted.
bool no_zombies() {
  for (int i = 0; i < 200; ++i) {
    if (zombie_children() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Keep the order of these objects. They are destroyed in reverse, so the file manager disconnects
// before its bus is stopped, and the directory goes last.
TEST(FileManager, CallsTheServiceWithExactlyTheGivenPaths) {
  TempDir dir;
  PrivateBus bus(dir);
  ASSERT_TRUE(bus.running());
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  StandInFileManager manager(bus.address());
  ASSERT_TRUE(manager.owns_name());
  commands::AppContext ctx(2, 2);

  // The name starts with a dash and holds quotes, a line break and markup. It has to come through
  // JSON and the URI unchanged.
  const std::string hostile = dir / "-x 'q\"\nline <img src=x onerror=alert(1)>.wav";
  testing::write_bytes(hostile, "x");
  std::filesystem::create_directories(dir / "folder");
  ASSERT_EQ(::symlink((dir / "folder").c_str(), (dir / "to-folder").c_str()), 0);

  EXPECT_EQ(testing::invoke(ctx, "open_folder", R"({"path":)" + jq(dir / "to-folder") + "}").text, "null");
  EXPECT_EQ(testing::invoke(ctx, "show_in_file_manager", R"({"path":)" + jq(hostile) + "}").text, "null");
  std::string twelve = R"({"paths":[)";
  for (int i = 0; i < 12; ++i) twelve += (i ? "," : "") + jq(dir / ("f" + std::to_string(i) + ".wav"));
  EXPECT_EQ(testing::invoke(ctx, "show_file_properties", twelve + "]}").text, "null");
  // An empty list succeeds without a D-Bus call, and the refused open_folder below makes none
  // either, so five commands lead to three recorded calls.
  EXPECT_EQ(testing::invoke(ctx, "show_file_properties", R"({"paths":[]})").text, "null");
  const auto not_folder = testing::invoke(ctx, "open_folder", R"({"path":)" + jq(hostile) + "}");
  EXPECT_EQ(not_folder.text, R"({"code":"rustError.file.dirNotFound"})");

  const auto calls = manager.wait_calls(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].first, "ShowFolders");
  EXPECT_EQ(calls[0].second, std::vector<std::string>{dir / "to-folder"});
  EXPECT_EQ(calls[1].first, "ShowItems");
  EXPECT_EQ(calls[1].second, std::vector<std::string>{hostile});
  EXPECT_EQ(calls[2].first, "ShowItemProperties");
  // Of the twelve paths f0 to f11 the first ten are passed on, so the last is f9.wav. The files
  // were not created, yet the command succeeds.
  ASSERT_EQ(calls[2].second.size(), 10u);
  EXPECT_EQ(calls[2].second[9], dir / "f9.wav");
}

// Nobody owns the file manager name on this bus, so the command has to fall back to xdg-open.
TEST(FileManager, WithoutTheServiceTheOpenerGetsTheFolder) {
  TempDir dir;
  PrivateBus bus(dir);
  ASSERT_TRUE(bus.running());
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  std::filesystem::create_directories(dir / "bin");
  const std::string record = make_recorder(dir, "bin/xdg-open");
  // The recorder's directory comes first, so it is found before an installed xdg-open. The old
  // PATH stays behind it because the recorder script needs ls and mv.
  ScopedEnv path("PATH", dir / "bin" + ":" + std::string(std::getenv("PATH")));
  commands::AppContext ctx(1, 1);

  std::filesystem::create_directories(dir / "-rf folder");
  testing::write_bytes(dir / "-rf folder/a.wav", "x");
  EXPECT_EQ(testing::invoke(ctx, "show_in_file_manager", R"({"path":)" + jq(dir / "-rf folder/a.wav") + "}").text,
            "null");
  const auto args = wait_record(record);
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0], platform::path_to_file_uri(dir / "-rf folder"));
  EXPECT_TRUE(no_zombies());

  // With no program to open the folder at all, the command says so.
  ScopedEnv nothing("PATH", dir / "empty");
  // The folder exists, so the error comes from starting the opener: PATH now names a directory
  // that was not created.
  const auto failed = testing::invoke(ctx, "open_folder", R"({"path":)" + jq(dir.path()) + "}");
  EXPECT_EQ(failed.text, R"x({"code":"rustError.file.open","detail":"No such file or directory (os error 2)"})x");
}

TEST(FileManager, WebAndMailAddressesGoToTheOpenerAloneAndNothingElseDoes) {
  TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  const std::string record = make_recorder(dir, "bin/xdg-open");
  ScopedEnv path("PATH", dir / "bin" + ":" + std::string(std::getenv("PATH")));
  // A descriptor opened without close-on-exec must still stay in this process.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // A shell would split this at the space and run "$(id)". The opener must get it as one unchanged
  // argument.
  const std::string address = "https://example.com/a b?q=\"x\"&r=$(id)";
  ASSERT_TRUE(platform::open_address(address));
  const auto args = wait_record(record);
  ::close(leaked);
  EXPECT_EQ(args, std::vector<std::string>{address});
  // The descriptor was closed after the record appeared, so it was open when the opener started.
  // Its absence here shows it wasn't inherited.
  EXPECT_EQ(testing::read_bytes(record + ".fds").find(std::to_string(leaked) + "\n"), std::string::npos)
      << testing::read_bytes(record + ".fds");
  EXPECT_TRUE(no_zombies());
  for (const char* refused : {"file:///etc/passwd", "-x", "javascript:alert(1)", ""}) {
    auto opened = platform::open_address(refused);
    ASSERT_FALSE(opened) << refused;
    EXPECT_EQ(opened.error().to_string(), "not a web or mail address");
  }
}

TEST(ExternalEditor, GetsEveryPathAsOneArgumentAfterTheOptions) {
  TempDir dir;
  const std::string record = make_recorder(dir, "editor");
  commands::AppContext ctx(1, 1);
  // A descriptor opened without close-on-exec must still stay in this process.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // "-x" is handed over as it stands. The "--" expected in front of the files keeps it from being
  // taken for an option.
  const std::vector<std::string> files = {"-x", dir / "a b.wav", dir / "q\"uote\nline.wav"};
  std::string list;
  for (const auto& f : files) list += (list.empty() ? "" : ",") + jq(f);
  const auto opened = testing::invoke(ctx, "open_in_external_editor",
                                      R"({"editorPath":)" + jq(dir / "editor") + R"(,"filePaths":[)" + list + "]}");
  EXPECT_EQ(opened.text, "null");
  const auto args = wait_record(record);
  ::close(leaked);
  std::vector<std::string> expected = {"--"};
  expected.insert(expected.end(), files.begin(), files.end());
  EXPECT_EQ(args, expected);
  EXPECT_EQ(testing::read_bytes(record + ".fds").find(std::to_string(leaked) + "\n"), std::string::npos)
      << testing::read_bytes(record + ".fds");
  EXPECT_TRUE(no_zombies());

  // A missing editor has its own code with the path as detail. An existing file that can't be
  // executed gets the general open code with the system's reason.
  const auto missing = testing::invoke(ctx, "open_in_external_editor",
                                       R"({"editorPath":)" + jq(dir / "gone") + R"(,"filePaths":[]})");
  EXPECT_EQ(missing.text, R"({"code":"rustError.externalEditor.notFound","detail":)" + jq(dir / "gone") + "}");
  testing::write_bytes(dir / "not-a-program", "x");
  const auto refused = testing::invoke(ctx, "open_in_external_editor",
                                       R"({"editorPath":)" + jq(dir / "not-a-program") + R"(,"filePaths":[]})");
  EXPECT_EQ(refused.text, R"x({"code":"rustError.externalEditor.open","detail":"Permission denied (os error 13)"})x");
}

// %F in the Exec line expands to all files, each as its own argument. The arguments follow that
// line, so no "--" is expected here.
TEST(ExternalEditor, ADesktopEntryIsLaunchedWithTheFiles) {
  TempDir dir;
  const std::string record = make_recorder(dir, "editor");
  testing::write_bytes(dir / "My Editor.desktop",
                       "[Desktop Entry]\nType=Application\nName=My Editor\nExec=" + dir / "editor" + " --open %F\n");
  commands::AppContext ctx(1, 1);
  const std::vector<std::string> files = {dir / "-x.wav", dir / "sp ace'q\".wav"};
  const auto opened = testing::invoke(ctx, "open_in_external_editor",
                                      R"({"editorPath":)" + jq(dir / "My Editor.desktop") + R"(,"filePaths":[)" +
                                          jq(files[0]) + "," + jq(files[1]) + "]}");
  EXPECT_EQ(opened.text, "null");
  const auto args = wait_record(record);
  EXPECT_EQ(args, (std::vector<std::string>{"--open", files[0], files[1]}));
  EXPECT_TRUE(no_zombies());

  testing::write_bytes(dir / "broken.desktop", "not a desktop entry");
  const auto broken = testing::invoke(ctx, "open_in_external_editor",
                                      R"({"editorPath":)" + jq(dir / "broken.desktop") + R"(,"filePaths":[]})");
  EXPECT_NE(broken.text.find(R"("code":"rustError.externalEditor.open")"), std::string::npos) << broken.text;
}

}  // namespace
}  // namespace tarn2
