// filter_file_list over 50,000 files with a view style of five conditions (two
// on text, one pattern, two on numbers), answered through the dispatcher from
// the request's text, against parsing that text alone. Prints the ratio; the
// goal is at most 3.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "support/json_reader.h"
#include "support/json_write.h"

namespace {

constexpr size_t kFiles = 50'000;
constexpr int kRounds = 7;

std::string make_request() {
  static const char* const kStems[] = {"kick", "Snare", "hihat_open", "TOM", "ambience", "Vox-lead", "fx_riser"};
  static const char* const kTypes[] = {"wav", "flac", "mp3", "aiff", "m4a"};
  std::string text = R"({"files":[)";
  for (size_t i = 0; i < kFiles; ++i) {
    if (i > 0) text += ',';
    const std::string id = "f" + std::to_string(i);
    const char* type = kTypes[i % 5];
    text += "[" + support::json_string(id) + ",{";
    text += "\"name\":" + support::json_string(std::string(kStems[i % 7]) + "_" + std::to_string(i) + "." + type);
    text += ",\"duration\":" + support::format_f64(0.5 + static_cast<double>(i % 600) / 7.0);
    text += ",\"sampleRate\":" + std::string(i % 3 == 0 ? "44100" : "48000");
    text += ",\"bitDepth\":" + std::string(i % 5 == 2 ? "0" : "24");
    text += ",\"channels\":2,\"size\":" + std::to_string(100 + i % 9000);
    text += ",\"lastModified\":" + std::to_string(1'600'000'000'000LL + static_cast<long long>(i) * 3'600'000LL);
    text += ",\"fileType\":\"" + std::string(type) + "\",\"encoding\":\"pcm\"";
    text += ",\"hasLoop\":" + std::string(i % 11 == 0 ? "true" : "false");
    text += ",\"lufs\":" + support::format_f64(-30.0 + static_cast<double>(i % 250) / 10.0);
    text += ",\"truePeak\":" + support::format_f64(-6.0 + static_cast<double>(i % 70) / 10.0);
    text += ",\"samplePeak\":-1.5,\"gain\":" + support::format_f64(static_cast<double>(i % 7) - 3.0);
    text += ",\"hasClip\":false,\"hasDistortion\":false,\"hasNonZeroCross\":true,\"hasSilence\":false";
    text += ",\"hasChannelMismatch\":false}]";
  }
  text += R"(],"preset":{"id":"bench","name":"Bench","displayType":"showMatched","matchMode":"any",)"
          R"("rowHighlightStyle":{"backgroundColor":"#22C55E80"},"conditions":[)"
          R"({"id":"c1","field":"name","operator":"contains","value":{"type":"string","value":"SNARE"},)"
          R"("highlightStyle":{"backgroundColor":"#f00"}},)"
          R"({"id":"c2","field":"fileType","operator":"in","value":{"type":"stringList","value":["WAV","flac"]}},)"
          R"({"id":"c3","field":"name","operator":"matches","value":{"type":"string","value":"^(kick|tom)_\\d+5\\."}},)"
          R"({"id":"c4","field":"lufs","operator":"between","value":{"type":"numberRange","min":-20,"max":-14}},)"
          R"({"id":"c5","field":"sampleRate","operator":"equal","value":{"type":"number","value":48000}}]},)"
          R"("searchText":""})";
  return text;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Parses the request's text and answers it through the dispatcher, as the
// shells do; returns the reply.
std::pair<bool, std::string> answer(tarn2::commands::AppContext& ctx, const std::string& request) {
  auto args = support::parse_json_text(request);
  if (!args) return {false, args.error().to_string()};
  std::pair<bool, std::string> out;
  tarn2::commands::CommandCall call;
  call.name = "filter_file_list";
  call.args = std::move(*args);
  call.reply = std::make_shared<tarn2::commands::Reply>([&out](bool ok, std::string text) {
    out = {ok, std::move(text)};
  });
  tarn2::commands::dispatch_command(ctx, std::move(call));  // runs in this call
  return out;
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

int main() {
  tarn2::commands::AppContext ctx(1, 1);
  const std::string request = make_request();

  // A check before timing: every file answered, the view style really applied.
  const auto [ok, reply] = answer(ctx, request);
  const size_t visible = count(reply, "\"visible\":true");
  const size_t hidden = count(reply, "\"visible\":false");
  if (!ok || visible + hidden != kFiles || visible == 0 || hidden == 0) {
    std::fprintf(stderr, "filter_file_list did not answer as expected: %.200s\n", reply.c_str());
    return 1;
  }

  std::vector<double> parse_times;
  std::vector<double> command_times;
  for (int round = 0; round < kRounds; ++round) {
    // Parsing alone: the value tree is built and released, as the command's is.
    auto start = std::chrono::steady_clock::now();
    {
      auto parsed = support::parse_json_text(request);
      if (!parsed) return 1;
    }
    parse_times.push_back(seconds_since(start));

    start = std::chrono::steady_clock::now();
    const auto result = answer(ctx, request);
    command_times.push_back(seconds_since(start));
    if (!result.first) return 1;
  }
  std::sort(parse_times.begin(), parse_times.end());
  std::sort(command_times.begin(), command_times.end());
  const double parse = parse_times[kRounds / 2];
  const double command = command_times[kRounds / 2];
  const double ratio = command / parse;
  std::printf("filter_file_list, %zu files, 5 conditions (%zu visible), %.1f MB request\n", kFiles, visible,
              static_cast<double>(request.size()) / 1e6);
  std::printf("  parse alone   %8.1f ms (median of %d)\n", parse * 1e3, kRounds);
  std::printf("  whole command %8.1f ms (median of %d)\n", command * 1e3, kRounds);
  std::printf("  ratio %.2f (goal: at most 3.00) %s\n", ratio, ratio <= 3.0 ? "ok" : "OVER");
  return 0;
}
