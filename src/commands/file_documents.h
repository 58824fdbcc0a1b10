#pragma once
// List documents and view-style files: the page builds and reads their text; the
// back end writes it whole and reads it whole. A write goes to a temporary file in
// the same folder, is flushed to disk and renamed over the target, so a failure
// part-way leaves the old document as it was.
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app/app_context.h"
#include "app/command_call.h"
#include "support/io_error.h"

namespace tarn2::commands {

using WriteStatus = tl::expected<void, support::IoError>;

// Replaces `path` with `content`. An existing file keeps its permission bits; a new
// one gets 0666 less the process mask. A link is written through to its target.
// `before_rename` runs once the temporary file is complete; its error abandons the
// write as a crash at that point would.
WriteStatus write_document(const std::string& path, std::string_view content,
                           const std::function<WriteStatus()>& before_rename = {});

// The whole UTF-8 text of a document, or the command's error.
tl::expected<std::string, AppError> read_document(const std::string& path);
// The same for a view-style file, refused when one of its view styles holds more
// conditions than a view style may.
tl::expected<std::string, AppError> read_view_style_document(const std::string& path);

void save_trn2_file(AppContext& ctx, const CommandCall& call, Reply& reply);
void load_trn2_file(AppContext& ctx, const CommandCall& call, Reply& reply);
void save_view_style_file(AppContext& ctx, const CommandCall& call, Reply& reply);
void load_view_style_file(AppContext& ctx, const CommandCall& call, Reply& reply);

}  // namespace tarn2::commands
