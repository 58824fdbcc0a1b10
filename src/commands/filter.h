#pragma once
// The filter commands: a view style and the name search applied to the page's
// files. All four run inside the dispatcher's call and touch no state beyond
// the calling thread's pattern caches.
#include "app/app_context.h"
#include "app/command_call.h"

namespace tarn2::commands {

// files, preset (optional), searchText → {id: FileFilterResult}
void filter_file_list(AppContext& ctx, const CommandCall& call, Reply& reply);
// data, preset → FilterResult
void evaluate_filter(AppContext& ctx, const CommandCall& call, Reply& reply);
// files, preset → {"results": {id: FilterResult}}
void evaluate_filter_batch(AppContext& ctx, const CommandCall& call, Reply& reply);
// name, searchText → true or false
void filter_matches_search(AppContext& ctx, const CommandCall& call, Reply& reply);

}  // namespace tarn2::commands
