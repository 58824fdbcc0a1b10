// filter_file_list over a long list with a view style of five conditions (two
// on text, one pattern, two on numbers), against references in the same run:
//  - the whole command at 100,000 files (about 40 MB), answered through the
//    dispatcher from the request's text as the shells hand it over, against a
//    simdjson DOM parse of the same body (goal: at most 2x);
//  - at 50,000 files, reading the arguments alone and the whole command;
//  - one core against all of them (the answer must be the same);
//  - a style of 256 distinct patterns against one of 128, per condition per
//    file (goal: at most 1.5x);
//  - tarn2-bridge's peak memory while it answers the 100,000-file request over
//    HTTP, against the body's size (goal: at most 3x).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <simdjson.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/args.h"
#include "commands/dispatcher.h"
#include "evaluator/file_list_filter.h"
#include "evaluator/filter_records.h"
#include "evaluator/regex_cache.h"
#include "filter_bench_request.h"
#include "support/json_object_text.h"
#include "support/json_write.h"

namespace {

constexpr int kRounds = 5;

constexpr const char* kThreeConditionStyle =
    R"({"id":"bench","name":"Bench","displayType":"showMatched","matchMode":"any",)"
    R"("conditions":[{"id":"c1","field":"name","operator":"contains","value":{"type":"string","value":"SNARE"}},)"
    R"({"id":"c2","field":"fileType","operator":"in","value":{"type":"stringList","value":["WAV","flac"]}},)"
    R"({"id":"c4","field":"lufs","operator":"between","value":{"type":"numberRange","min":-20,"max":-14}}]})";

// A short request: only the fields the style reads and those every file must
// carry (as the page sends a few rows). `name_extra` lengthens every name, to set
// the bytes per file.
std::string make_short_request(size_t files, size_t name_extra, const std::string& style = kThreeConditionStyle) {
  static const char* const kStems[] = {"kick", "Snare", "hat", "TOM", "amb", "vox", "fx"};
  static const char* const kTypes[] = {"wav", "flac", "mp3", "aiff", "m4a"};
  const std::string pad(name_extra, 'x');
  std::string text = R"({"files":[)";
  for (size_t i = 0; i < files; ++i) {
    if (i > 0) text += ',';
    std::string id = "f";
    id += std::to_string(i);
    const char* type = kTypes[i % 5];
    text += "[" + support::json_string(id) + ",{";
    text += "\"name\":" + support::json_string(std::string(kStems[i % 7]) + pad + std::to_string(i) + "." + type);
    text += ",\"size\":" + std::to_string(100 + i % 900);
    text += ",\"lastModified\":" + std::to_string(1'600'000'000LL + static_cast<long long>(i) * 3'600LL);
    text += ",\"fileType\":\"" + std::string(type) + "\"";
    text += ",\"hasLoop\":" + std::string(i % 11 == 0 ? "true" : "false");
    text += ",\"lufs\":" + support::format_f64(-30.0 + static_cast<double>(i % 250) / 10.0);
    text += ",\"hasClip\":false,\"hasDistortion\":false,\"hasNonZeroCross\":true,\"hasSilence\":false";
    text += ",\"hasChannelMismatch\":false}]";
  }
  text += R"(],"preset":)" + style + R"(,"searchText":""})";
  return text;
}

// A style of `n` "matches" conditions on the name, each pattern its own:
// [a-z]{2,40}_<i>[0-9]{3,30}.
std::string pattern_style(size_t n) {
  std::string out = R"({"id":"patterns","name":"Patterns","displayType":"showMatched","matchMode":"any","conditions":[)";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += R"({"id":"p)" + std::to_string(i) + R"(","field":"name","operator":"matches",)" +
           R"("value":{"type":"string","value":"[a-z]{2,40}_)" + std::to_string(i) + R"([0-9]{3,30}"}})";
  }
  return out + "]}";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median of the rounds' times, `prepare()` run untimed before each round.
template <class P, class F>
double median_seconds(P&& prepare, F&& run) {
  std::vector<double> times;
  for (int i = 0; i < kRounds; ++i) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    if (!run()) return -1.0;
    times.push_back(seconds_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

template <class F>
double median_seconds(F&& run) {
  return median_seconds([] {}, run);
}

// The shells hand the request's body over as a string that the check takes
// (moved, not copied), so each round gets its copy before the clock starts.
template <class F>
double median_seconds_on(const std::string& request, F&& run) {
  std::string body;
  return median_seconds([&] { body = request; }, [&] { return run(std::move(body)); });
}


// The arguments alone: the text checked, then each argument read from it.
bool read_arguments(std::string request) {
  namespace ev = audio_core::evaluator;
  auto args = support::JsonObjectText::check(std::move(request));
  if (!args) return false;
  tarn2::commands::CommandCall call;
  call.name = "filter_file_list";
  call.args = std::move(*args);
  const tarn2::commands::Args reader(call);
  return reader.required<std::vector<ev::FileEntry>>("files") && reader.optional<ev::FilterPreset>("preset") &&
         reader.required<std::string>("searchText");
}

double processor_seconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// The processor time of one round over all threads (the mean of the rounds): the
// work done, which the machine's other load does not stretch as it does the wall time.
template <class P, class F>
double processor_seconds_of(P&& prepare, F&& run) {
  double total = 0;
  for (int i = 0; i < kRounds; ++i) {
    prepare();
    const double before = processor_seconds();
    if (!run()) return -1.0;
    total += processor_seconds() - before;
  }
  return total / kRounds;
}

template <class F>
double processor_seconds_on(const std::string& request, F&& run) {
  std::string body;
  return processor_seconds_of([&] { body = request; }, [&] { return run(std::move(body)); });
}

// Where the time of the whole command goes, phase by phase (median of each):
// the check of the text, then the files read, judged and written a stride at a
// time (the preset and search text read first), as the command does them.
void print_phases(const std::string& request, double whole, double reference) {
  namespace ev = audio_core::evaluator;
  auto checked = [](std::string body) { return support::JsonObjectText::check(std::move(body)).has_value(); };
  const double check = median_seconds_on(request, checked);
  const double check_work = processor_seconds_on(request, checked);
  auto args = support::JsonObjectText::check(request);
  tarn2::commands::CommandCall call;
  call.name = "filter_file_list";
  call.args = std::move(*args);
  const tarn2::commands::Args reader(call);
  const ev::Clock clock = &ev::system_now_ms;
  auto one_pass = [&] {
    auto preset = reader.optional<ev::FilterPreset>("preset");
    auto search = reader.required<std::string>("searchText");
    if (!preset || !search) return false;
    return static_cast<bool>(reader.required_read("files", [&](support::JsonTextReader& rd) -> support::Status {
      auto reply = ev::filter_file_list_reply(rd, preset->has_value() ? &**preset : nullptr, *search, clock);
      if (!reply) return support::fail(reply.error());
      return {};
    }));
  };
  const double pass = median_seconds(one_pass);
  const double pass_work = processor_seconds_of([] {}, one_pass);
  const double rest = whole - check - pass;
  std::printf(
      "  where it goes: text check %.1f ms (%.2fx), files read, judged and written a stride per core %.1f ms "
      "(%.2fx), the rest (dispatch, the text let go) %.1f ms (%.2fx)\n",
      check * 1e3, check / reference, pass * 1e3, pass / reference, rest * 1e3, rest / reference);
  std::printf("  processor time over all threads: text check %.1f ms (%.2fx), the stride pass %.1f ms (%.2fx)\n",
              check_work * 1e3, check_work / reference, pass_work * 1e3, pass_work / reference);
}

double simdjson_dom_seconds(const std::string& request) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(request);
  return median_seconds([&] {
    simdjson::dom::element doc;
    return parser.parse(padded).get(doc) == simdjson::SUCCESS;
  });
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Kilobytes of a process's memory line ("VmRSS", "VmHWM") in /proc.
long memory_kb(pid_t pid, const std::string& line) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string text;
  while (std::getline(status, text)) {
    if (text.rfind(line + ":", 0) == 0) return std::stol(text.substr(line.size() + 1));
  }
  return -1;
}

std::filesystem::path bridge_path() {
  if (const char* given = std::getenv("TARN2_BRIDGE")) return given;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / ".." / ".." / "src" / "tarn2-bridge";
}

// Starts the bridge with an empty home, sends it the request once and reads its
// peak memory. Gives {idle RSS, peak, reply size} in bytes, or nothing.
std::optional<std::array<double, 3>> bridge_memory(const std::string& request) {
  const auto executable = bridge_path();
  if (!std::filesystem::exists(executable)) return std::nullopt;
  const auto home = std::filesystem::temp_directory_path() / ("bench-filter-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    const std::string home_env = "HOME=" + home.string();
    const std::string data_env = "XDG_DATA_HOME=" + (home / "data").string();
    ::putenv(const_cast<char*>(home_env.c_str()));
    ::putenv(const_cast<char*>(data_env.c_str()));
    ::execl(executable.c_str(), "tarn2-bridge", "--port", "0", "--token", "benchtoken", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  std::optional<std::array<double, 3>> result;
  const size_t colon = line.rfind(':');
  if (colon != std::string::npos) {
    const int port = std::stoi(line.substr(colon + 1));
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(300, 0);
    client.set_write_timeout(300, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long idle = memory_kb(child, "VmRSS");
    auto res = client.Post("/invoke/filter_file_list", {{"X-Tarn-Token", "benchtoken"}}, request, "application/json");
    const long peak = memory_kb(child, "VmHWM");
    if (res && res->status == 200 && res->body.rfind("{\"ok\":", 0) == 0)
      result = std::array<double, 3>{idle * 1024.0, peak * 1024.0, static_cast<double>(res->body.size())};
  }
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  ::close(out[0]);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return result;
}

// python3's json.loads of the body, median of the rounds, timed inside python;
// negative when python3 is missing.
double python_loads_seconds(const std::string& request) {
  const auto file = std::filesystem::temp_directory_path() / ("bench-filter-body-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << request;
  const std::string command =
      std::string(std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3") +
      " -c 'import json,sys,time\n"
      "t=open(sys.argv[1]).read()\n"
      "r=[]\n"
      "for _ in range(" + std::to_string(kRounds) + "):\n"
      " s=time.perf_counter();json.loads(t);r.append(time.perf_counter()-s)\n"
      "print(sorted(r)[len(r)//2])' '" + file.string() + "' </dev/null";
  double seconds = -1;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    if (::pclose(p) != 0) seconds = -1;
  }
  std::filesystem::remove(file);
  return seconds;
}

// Requests that leave out the fields the style does not read, at about 227 and
// 277 bytes per file (shorter and longer than a file's record in memory): the
// shorter must not cost more than the longer, against python3's json.loads of
// each body, and the bridge's peak memory against each body.
void print_short_requests(tarn2::commands::AppContext& ctx) {
  constexpr size_t kFiles = 100'000;
  std::printf("filter_file_list, %zu files, only the fields a 3-condition style reads (median of %d)\n", kFiles,
              kRounds);
  double times[2] = {0, 0};
  const size_t extras[] = {size_t{0}, size_t{50}};
  for (size_t k = 0; k < 2; ++k) {
    const std::string request = make_short_request(kFiles, extras[k]);
    const double per_file = static_cast<double>(request.size()) / kFiles;
    const auto [ok, reply] = filter_bench::answer(ctx, request);
    if (!ok || count(reply, "\"visible\":") != kFiles) {
      std::printf("  %.0f bytes per file: not answered as expected: %.200s\n", per_file, reply.c_str());
      continue;
    }
    const double reference = python_loads_seconds(request);
    const double whole = median_seconds_on(request, [&](std::string body) { return filter_bench::answer(ctx, std::move(body)).first; });
    times[k] = whole;
    std::printf("  %.0f bytes per file, %.1f MB: whole command %.1f ms", per_file,
                static_cast<double>(request.size()) / 1e6, whole * 1e3);
    if (reference > 0) std::printf(", python3 json.loads %.1f ms, ratio %.2f", reference * 1e3, whole / reference);
    if (const auto memory = bridge_memory(request)) {
      const auto [idle, peak, reply_size] = *memory;
      std::printf(", bridge peak above idle %.2fx the body", (peak - idle) / static_cast<double>(request.size()));
    }
    std::printf("\n");
  }
  if (times[0] > 0 && times[1] > 0) {
    std::printf("  the shorter body's time over the longer one's: %.2f (goal: at most 1.0)\n", times[0] / times[1]);
  }
}

// The time per condition per file of a style of 256 distinct patterns against
// one of 128, over the same 2,000 files: a pattern cache smaller than what a
// style may hold shows here as a cliff (each pattern compiled again per file).
// A list this short is judged on the calling thread, whose cache is emptied
// before each "first call" round, so that round pays each compilation once.
void print_pattern_styles(tarn2::commands::AppContext& ctx) {
  namespace ev = audio_core::evaluator;
  constexpr size_t kFiles = 2'000;
  constexpr size_t kSizes[] = {128, 256};
  std::printf("filter_file_list, %zu files, styles of distinct \"matches\" patterns (median of %d)\n", kFiles, kRounds);
  double per_cell[2][2] = {};  // [style][first call, later calls]
  for (size_t k = 0; k < 2; ++k) {
    const std::string request = make_short_request(kFiles, 0, pattern_style(kSizes[k]));
    const auto [ok, reply] = filter_bench::answer(ctx, request);
    if (!ok || count(reply, "\"visible\":") != kFiles) {
      std::printf("  %zu patterns: not answered as expected: %.200s\n", kSizes[k], reply.c_str());
      return;
    }
    std::string body;
    const auto answered = [&] { return filter_bench::answer(ctx, std::move(body)).first; };
    const double first = median_seconds(
        [&] {
          ev::condition_regex_cache().clear();
          body = request;
        },
        answered);
    const double later = median_seconds([&] { body = request; }, answered);
    const double cells = static_cast<double>(kSizes[k] * kFiles);
    per_cell[k][0] = first / cells;
    per_cell[k][1] = later / cells;
    std::printf("  %3zu patterns: first call %8.1f ms (%.3f us per condition per file), later calls %8.1f ms "
                "(%.3f us)\n",
                kSizes[k], first * 1e3, per_cell[k][0] * 1e6, later * 1e3, per_cell[k][1] * 1e6);
  }
  for (size_t phase = 0; phase < 2; ++phase) {
    const double ratio = per_cell[1][phase] / per_cell[0][phase];
    std::printf("  per condition per file, 256 patterns over 128, %s: %.2f (goal: at most 1.50) %s\n",
                phase == 0 ? "first call" : "later calls", ratio, ratio <= 1.5 ? "ok" : "OVER");
  }
}

}  // namespace

int main() {
  tarn2::commands::AppContext ctx(1, 1);
  const std::string large = filter_bench::make_request(100'000);
  const std::string half = filter_bench::make_request(50'000);

  // A check before timing: every file answered, the view style really applied,
  // and one core gives the same answer as all of them.
  const auto [ok, reply] = filter_bench::answer(ctx, large);
  const size_t visible = count(reply, "\"visible\":true");
  const size_t hidden = count(reply, "\"visible\":false");
  if (!ok || visible + hidden != 100'000 || visible == 0 || hidden == 0) {
    std::fprintf(stderr, "filter_file_list did not answer as expected: %.200s\n", reply.c_str());
    return 1;
  }
  std::pair<bool, std::string> single;
  tbb::task_arena one_core(1);
  const double one_core_time = [&] {
    double t = 0;
    one_core.execute([&] {
      t = median_seconds_on(large, [&](std::string body) { return (single = filter_bench::answer(ctx, std::move(body))).first; });
    });
    return t;
  }();
  if (single.second != reply) {
    std::fprintf(stderr, "one core answered differently from all of them\n");
    return 1;
  }

  const double reference = simdjson_dom_seconds(large);
  auto answered = [&](std::string body) { return filter_bench::answer(ctx, std::move(body)).first; };
  const double whole = median_seconds_on(large, answered);
  const double whole_work = processor_seconds_on(large, answered);
  const double half_reference = simdjson_dom_seconds(half);
  const double half_read = median_seconds_on(half, read_arguments);
  const double half_whole = median_seconds_on(half, answered);
  if (reference < 0 || whole < 0 || half_read < 0 || half_whole < 0) return 1;

  const double mb = static_cast<double>(large.size()) / 1e6;
  std::printf("filter_file_list, 100,000 files, 5 conditions (%zu visible), %.1f MB request (median of %d)\n", visible,
              mb, kRounds);
  std::printf("  simdjson DOM parse of the body %8.1f ms\n", reference * 1e3);
  std::printf("  whole command                  %8.1f ms  ratio %.2f (goal: at most 2.00) %s\n", whole * 1e3,
              whole / reference, whole / reference <= 2.0 ? "ok" : "OVER");
  std::printf("  whole command on one core      %8.1f ms  (%.2fx the cores' time)\n", one_core_time * 1e3,
              one_core_time / whole);
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("  processor time of the command  %8.1f ms over all threads (%.2fx); load average %.1f\n",
              whole_work * 1e3, whole_work / reference, load[0]);
  print_phases(large, whole, reference);
  std::printf("filter_file_list, 50,000 files, %.1f MB request\n", static_cast<double>(half.size()) / 1e6);
  std::printf("  simdjson DOM parse of the body %8.1f ms\n", half_reference * 1e3);
  std::printf("  arguments read alone           %8.1f ms  ratio %.2f\n", half_read * 1e3, half_read / half_reference);
  std::printf("  whole command                  %8.1f ms  ratio %.2f (goal: at most 2.00) %s\n", half_whole * 1e3,
              half_whole / half_reference, half_whole / half_reference <= 2.0 ? "ok" : "OVER");

  print_short_requests(ctx);
  print_pattern_styles(ctx);

  const auto memory = bridge_memory(large);
  if (!memory) {
    std::printf("bridge peak memory: not measured (%s not found or did not answer)\n", bridge_path().c_str());
    return 0;
  }
  const auto [idle, peak, reply_size] = *memory;
  const double body = static_cast<double>(large.size());
  std::printf("tarn2-bridge answering the 100,000-file request over HTTP (reply %.1f MB)\n", reply_size / 1e6);
  std::printf("  idle %.1f MB, peak %.1f MB: the call's peak above idle is %.2fx the body (goal: at most 3.00) %s\n",
              idle / 1e6, peak / 1e6, (peak - idle) / body, (peak - idle) / body <= 3.0 ? "ok" : "OVER");
  return 0;
}
