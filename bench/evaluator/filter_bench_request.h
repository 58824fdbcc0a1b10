#pragma once
// The filter_file_list request that the filter and bridge benchmarks both send:
// every field a file of the list carries, and a view style of five conditions
// (text, a list, a pattern, a range, a number), as the page sends it. One maker,
// so that both measure the same call.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "app/app_context.h"
#include "commands/dispatcher.h"
#include "support/json_object_text.h"
#include "support/json_write.h"

namespace filter_bench {

inline std::string make_request(size_t files) {
  static const char* const kStems[] = {"kick", "Snare", "hihat_open", "TOM", "ambience", "Vox-lead", "fx_riser"};
  static const char* const kTypes[] = {"wav", "flac", "mp3", "aiff", "m4a"};
  std::string text = R"({"files":[)";
  for (size_t i = 0; i < files; ++i) {
    if (i > 0) text += ',';
    // Appended rather than "f" + …: g++ 12 at -O3 warns falsely on that form (-Wrestrict).
    std::string id = "f";
    id += std::to_string(i);
    const char* type = kTypes[i % 5];
    text += "[" + support::json_string(id) + ",{";
    text += "\"name\":" + support::json_string(std::string(kStems[i % 7]) + "_" + std::to_string(i) + "." + type);
    text += ",\"duration\":" + support::format_f64(0.5 + static_cast<double>(i % 600) / 7.0);
    text += ",\"sampleRate\":" + std::string(i % 3 == 0 ? "44100" : "48000");
    text += ",\"bitDepth\":" + std::string(i % 5 == 2 ? "0" : "24");
    text += ",\"bitRate\":null,\"channels\":2,\"size\":" + std::to_string(100 + i % 9000);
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

// Checks the request's text and answers it through the dispatcher, as the shells
// do; gives whether it succeeded and the reply. The command is answered in the call.
inline std::pair<bool, std::string> answer(tarn2::commands::AppContext& ctx, std::string request) {
  auto args = support::JsonObjectText::check(std::move(request));
  if (!args) return {false, args.error().to_string()};
  std::pair<bool, std::string> out;
  tarn2::commands::CommandCall call;
  call.name = "filter_file_list";
  call.args = std::move(*args);
  call.reply = std::make_shared<tarn2::commands::Reply>([&out](bool ok, std::string text) {
    out = {ok, std::move(text)};
  });
  tarn2::commands::dispatch_command(ctx, std::move(call));
  return out;
}

}  // namespace filter_bench
