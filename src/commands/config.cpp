#include "commands/config.h"

#include <memory>
#include <optional>
#include <string>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "commands/args.h"
#include "config/config_state.h"
#include "config/settings_json.h"

namespace tarn2::commands {

// Arguments are read before the settings state is looked up. Once start-up has
// registered the state the order cannot be seen; before that, a call with bad
// arguments is refused for its arguments.

namespace {

using config::AppConfig;
using config::ConfigState;

std::shared_ptr<ConfigState> settings_state(AppContext& ctx, const CommandCall& call, Reply& reply) {
  auto state = ctx.state<ConfigState>("state", call.name);
  if (!state) {
    reply.err(state.error());
    return nullptr;
  }
  return *state;
}

// get_config and reset_config: the tree as compact JSON, or the error text unchanged.
void respond_app_config(Reply& reply, const config::ConfigResult<AppConfig>& result) {
  if (!result) {
    reply.err(result.error());
    return;
  }
  reply.ok(config::write_app_config_compact(*result));
}

// The settings are written whole on every change and read whole at every start.
// Real trees stay far below this (the longest parts, the recent lists and the view
// styles, come to some tens of kilobytes); one beyond it is refused before anything
// is stored, so that neither the file nor the next start has to carry it.
constexpr size_t kMaxSettingsText = 1024 * 1024;

std::optional<AppError> oversized(const AppConfig& config) {
  const size_t size = config::write_app_config_compact(config).size();
  if (size <= kMaxSettingsText) return std::nullopt;
  return app_error(keys::kConfigSerialize, "the settings come to " + std::to_string(size) +
                                               " bytes of JSON, more than the limit of " +
                                               std::to_string(kMaxSettingsText) + " bytes");
}

// Reads the settings straight from the argument's text. When they are wrong,
// the fault reported is the first one in key order, at every level, as a value
// tree visits members, rather than the first in the order the sender wrote
// them. That is found by reading the value again as a tree, which only a
// refused call pays for. Where the tree finds nothing (a key given twice, which
// a tree would collapse), the text's own fault stands.
tl::expected<AppConfig, AppError> read_settings_argument(const Args& args) {
  AppConfig next;
  auto read = args.required_read("config", [&](support::JsonTextReader& rd) -> support::Status {
    support::JsonTextReader from_start = rd;
    auto in_text_order = support::Codec<AppConfig>::read_text(rd, next);
    if (in_text_order) return in_text_order;
    auto tree = from_start.parse_value();
    if (!tree) return in_text_order;
    auto in_key_order = config::read_app_config_from_value_ref(*tree);
    if (in_key_order) return in_text_order;
    return support::fail(std::move(in_key_order.error()));
  });
  if (!read) return tl::unexpected(read.error());
  return next;
}

void respond_saved(Reply& reply, const config::ConfigResult<void>& saved) {
  if (!saved) {
    reply.err(saved.error());
    return;
  }
  reply.ok("null");
}

}  // namespace

void get_config(AppContext& ctx, const CommandCall& call, Reply& reply) {
  auto state = settings_state(ctx, call, reply);
  if (!state) return;
  respond_app_config(reply, state->get());
}

void get_config_section(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto section = args.required<std::string>("section");
  if (!section) return reply.err(section.error());
  auto state = settings_state(ctx, call, reply);
  if (!state) return;
  auto current = state->get();
  if (!current) return reply.err(current.error());
  // The value form sorts every object, so a section answers its members in key order.
  const support::Json tree = config::write_app_config_to_value(*current);
  if (tree.is_object()) {
    if (auto member = tree.find(*section); member != tree.end()) return reply.ok(support::to_compact(*member));
  }
  reply.err(app_error(keys::kConfigSectionNotFound, *section));
}

void set_config(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto next = read_settings_argument(args);
  if (!next) return reply.err(next.error());
  auto state = settings_state(ctx, call, reply);
  if (!state) return;
  if (auto refused = oversized(*next)) return reply.err(*refused);
  respond_saved(reply, state->save(std::move(*next)));
}

void set_config_section(AppContext& ctx, const CommandCall& call, Reply& reply) {
  Args args(call);
  auto section = args.required<std::string>("section");
  if (!section) return reply.err(section.error());
  auto value = args.required<support::Json>("value");  // a present null is a value
  if (!value) return reply.err(value.error());
  auto state = settings_state(ctx, call, reply);
  if (!state) return;
  auto current = state->get();
  if (!current) return reply.err(current.error());
  support::Json tree = config::write_app_config_to_value(*current);
  if (!tree.is_object()) return reply.err(app_error(keys::kConfigInvalidFormat));
  // The whole member is replaced, nothing merged; a name that is no section is
  // ignored by the read below and the unchanged tree is saved again.
  tree[*section] = std::move(*value);
  auto next = config::read_app_config_from_value(std::move(tree));
  if (!next) return reply.err(app_error(keys::kConfigDeserialize, next.error()));
  if (auto refused = oversized(*next)) return reply.err(*refused);
  respond_saved(reply, state->save(std::move(*next)));
}

void reset_config(AppContext& ctx, const CommandCall& call, Reply& reply) {
  auto state = settings_state(ctx, call, reply);
  if (!state) return;
  const AppConfig defaults = AppConfig::defaults();
  if (auto saved = state->save(defaults); !saved) return reply.err(saved.error());
  respond_app_config(reply, defaults);
}

void is_fresh_install(AppContext& ctx, const CommandCall& call, Reply& reply) {
  auto state = settings_state(ctx, call, reply);
  if (!state) return;
  reply.ok(state->fresh_install() ? "true" : "false");
}

void get_debug_config(AppContext& ctx, const CommandCall& call, Reply& reply) {
  if (!settings_state(ctx, call, reply)) return;
  reply.ok("null");
}

}  // namespace tarn2::commands
