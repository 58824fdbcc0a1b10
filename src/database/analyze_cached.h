#pragma once
// One file's analysis through the cache: the stored row when it was made for
// this version of the file, with these detection settings, and holds every
// measurement asked for; otherwise a fresh streaming analysis on the blocking
// pool, stored for the next time.
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "analysis/request.h"
#include "analysis/result_json.h"
#include "app/error_payload.h"
#include "app/runtime.h"
#include "database/db_state.h"

namespace tarn2::database {

namespace analysis = audio_core::analysis;

struct AnalyzeCachedRequest {
  std::string path;
  std::optional<analysis::AnalysisConfig> config;
  std::optional<analysis::DetectionConfig> detection;
  // The file's size and time as the caller last saw them; without it, the file's own status.
  std::optional<analysis::FileHint> file_hint;
};

// The reply record, or the error of why there is none. A fresh
// analysis that the cache cannot take is logged and answered all the same;
// the analysis ends early with an error once the runtime stops.
tl::expected<analysis::CachedAnalysisResponse, commands::AppError> analyze_cached(DbState& state,
                                                                                  commands::Runtime& runtime,
                                                                                  const AnalyzeCachedRequest& request);

}  // namespace tarn2::database
