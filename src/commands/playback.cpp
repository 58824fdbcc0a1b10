/*
 * Turns the page's playback commands into messages for the audio engine. Most go through
 * send_built, which decodes the arguments into an AudioCommand, looks up the engine state and puts
 * the command on its sender; a null reply means the command was sent, not that it was carried out.
 * audio_get_state sends a promise along and waits briefly for the answer. list_audio_devices asks
 * the backend directly, and audio_get_debug_logs needs no engine state.
 */
#include "commands/playback.h"

#include <chrono>
#include <future>

#include "app/error_keys.h"
#include "app/error_payload.h"
#include "audio_engine/engine_state.h"
#include "commands/args.h"
#include "parser/header_parser.h"
#include "playback/debug_log.h"
#include "support/json_write.h"

namespace tarn2::commands {

namespace {

namespace ae = audio_engine;
namespace pb = audio_core::playback;

constexpr std::string_view kStateKey = "state";
// Bounds how long audio_get_state can hold its caller when the engine does not answer.
constexpr auto kStateTimeout = std::chrono::milliseconds(100);

// Fails with the command's error when the state is not available, naming the command that asked.
// The shared pointer keeps the state alive while the caller uses it.
tl::expected<std::shared_ptr<ae::AudioEngineState>, AppError> engine_state_of(AppContext& ctx,
                                                                              const CommandCall& call) {
  return ctx.state<ae::AudioEngineState>(kStateKey, call.name);
}

// Sends one command built from the decoded arguments (read before the state,
// as every command reads them) and answers null.
template <class Build>
void send_built(AppContext& ctx, const CommandCall& call, Reply& reply, Build build) {
  Args args(call);
  // A bad argument is therefore reported even when the engine state is missing too.
  auto command = build(args);
  if (!command) return reply.err(command.error());
  auto state = engine_state_of(ctx, call);
  if (!state) return reply.err(state.error());
  if (auto sent = ae::send_audio_command(*(*state)->command_sender, std::move(*command)); !sent)
    return reply.err(sent.error());
  reply.ok("null");
}

// For commands without arguments: the closure ignores Args and cannot fail, so only the state
// lookup or the sending can.
template <class C>
void send_plain(AppContext& ctx, const CommandCall& call, Reply& reply) {
  send_built(ctx, call, reply, [](const Args&) -> tl::expected<ae::AudioCommand, AppError> { return C{}; });
}

// The file's own header wins over the page's values: a file replaced since the
// page read it must not be played with the old layout (as noise).
pb::LoadRequest with_file_header(pb::LoadRequest request) {
  auto header = audio_core::parser::parse_header_from_path(request.path);
  // A header that cannot be parsed does not stop the load; the request goes on with the page's
  // values and any real fault is left to the engine.
  if (!header) return request;
  request.file_type = header->file_type;
  request.encoding = header->encoding;
  // The header stores the opposite sense, so the flag is inverted.
  request.big_endian = !header->little_endian;
  request.file_sample_rate = header->sample_rate;
  request.channels = header->channels;
  request.bit_depth = header->bit_depth;
  request.total_file_frames = header->total_samples;
  request.data_offset = header->data_offset;
  return request;
}

}  // namespace

// Reads the arguments one by one and stops at the first that fails. The page must send every
// layout value even though a readable header replaces it.
void audio_load(AppContext& ctx, const CommandCall& call, Reply& reply) {
  send_built(ctx, call, reply, [](const Args& a) -> tl::expected<ae::AudioCommand, AppError> {
    auto path = a.required<std::string>("path");
    if (!path) return tl::unexpected(path.error());
    auto file_type = a.required<std::string>("fileType");
    if (!file_type) return tl::unexpected(file_type.error());
    auto rate = a.required<uint32_t>("sampleRate");
    if (!rate) return tl::unexpected(rate.error());
    auto channels = a.required<uint16_t>("channels");
    if (!channels) return tl::unexpected(channels.error());
    auto bits = a.required<uint16_t>("bitDepth");
    if (!bits) return tl::unexpected(bits.error());
    auto encoding = a.required<std::string>("encoding");
    if (!encoding) return tl::unexpected(encoding.error());
    auto frames = a.required<uint64_t>("totalFileFrames");
    if (!frames) return tl::unexpected(frames.error());
    auto offset = a.required<uint64_t>("dataOffset");
    if (!offset) return tl::unexpected(offset.error());
    auto big_endian = a.required<bool>("bigEndian");
    if (!big_endian) return tl::unexpected(big_endian.error());
    auto crossfade = a.optional<bool>("crossfade");
    if (!crossfade) return tl::unexpected(crossfade.error());
    // The values are matched by position, in an order that differs from the reading order above.
    // Frames and offset share a type, as do channels and bits, so swapping a pair would compile
    // and go unnoticed.
    pb::LoadRequest request{*path,
                            pb::playback_file_type(*file_type),
                            audio_core::encoding_from_text(*encoding),
                            *frames,
                            *offset,
                            *rate,
                            *channels,
                            *bits,
                            *big_endian};
    // The header is parsed here, before the engine state is looked up and before anything is
    // queued. An absent `crossfade` counts as false.
    return ae::cmd::Load{with_file_header(std::move(request)), crossfade->value_or(false)};
  });
}

void audio_play(AppContext& ctx, const CommandCall& call, Reply& reply) {
  send_built(ctx, call, reply, [](const Args& a) -> tl::expected<ae::AudioCommand, AppError> {
    auto start = a.optional<uint64_t>("startFileFrame");
    if (!start) return tl::unexpected(start.error());
    // Handed on as an optional, so the engine can tell a missing start frame from frame 0.
    return ae::cmd::Play{*start};
  });
}

void audio_pause(AppContext& ctx, const CommandCall& call, Reply& reply) {
  send_plain<ae::cmd::Pause>(ctx, call, reply);
}
void audio_resume(AppContext& ctx, const CommandCall& call, Reply& reply) {
  send_plain<ae::cmd::Resume>(ctx, call, reply);
}
void audio_stop(AppContext& ctx, const CommandCall& call, Reply& reply) { send_plain<ae::cmd::Stop>(ctx, call, reply); }
void audio_dispose(AppContext& ctx, const CommandCall& call, Reply& reply) {
  send_plain<ae::cmd::Dispose>(ctx, call, reply);
}

void audio_seek(AppContext& ctx, const CommandCall& call, Reply& reply) {
  send_built(ctx, call, reply, [](const Args& a) -> tl::expected<ae::AudioCommand, AppError> {
    auto frame = a.required<uint64_t>("fileFrame");
    if (!frame) return tl::unexpected(frame.error());
    return ae::cmd::Seek{*frame};
  });
}

void audio_set_loop(AppContext& ctx, const CommandCall& call, Reply& reply) {
  send_built(ctx, call, reply, [](const Args& a) -> tl::expected<ae::AudioCommand, AppError> {
    // Either bound may be absent and is passed on that way; only `enabled` must be given. The two
    // are not compared with each other here.
    auto start = a.optional<uint64_t>("start");
    if (!start) return tl::unexpected(start.error());
    auto end = a.optional<uint64_t>("end");
    if (!end) return tl::unexpected(end.error());
    auto enabled = a.required<bool>("enabled");
    if (!enabled) return tl::unexpected(enabled.error());
    return ae::cmd::SetLoop{*start, *end, *enabled};
  });
}

void audio_set_volume(AppContext& ctx, const CommandCall& call, Reply& reply) {
  send_built(ctx, call, reply, [](const Args& a) -> tl::expected<ae::AudioCommand, AppError> {
    // Sent on as decoded, with no clamping at this point; the same holds for gain and speed below.
    auto v = a.required<float>("volume");
    if (!v) return tl::unexpected(v.error());
    return ae::cmd::SetVolume{*v};
  });
}

void audio_set_gain(AppContext& ctx, const CommandCall& call, Reply& reply) {
  send_built(ctx, call, reply, [](const Args& a) -> tl::expected<ae::AudioCommand, AppError> {
    auto g = a.required<float>("gainDb");
    if (!g) return tl::unexpected(g.error());
    return ae::cmd::SetGain{*g};
  });
}

void audio_set_playback_speed(AppContext& ctx, const CommandCall& call, Reply& reply) {
  send_built(ctx, call, reply, [](const Args& a) -> tl::expected<ae::AudioCommand, AppError> {
    auto s = a.required<float>("playbackSpeed");
    if (!s) return tl::unexpected(s.error());
    return ae::cmd::SetPlaybackSpeed{*s};
  });
}

void audio_set_skip_silence_enabled(AppContext& ctx, const CommandCall& call, Reply& reply) {
  send_built(ctx, call, reply, [](const Args& a) -> tl::expected<ae::AudioCommand, AppError> {
    auto e = a.required<bool>("enabled");
    if (!e) return tl::unexpected(e.error());
    return ae::cmd::SetSkipSilenceEnabled{*e};
  });
}

void audio_set_skip_silence_settings(AppContext& ctx, const CommandCall& call, Reply& reply) {
  send_built(ctx, call, reply, [](const Args& a) -> tl::expected<ae::AudioCommand, AppError> {
    auto t = a.required<float>("thresholdDb");
    if (!t) return tl::unexpected(t.error());
    auto d = a.required<float>("minDurationSec");
    if (!d) return tl::unexpected(d.error());
    return ae::cmd::SetSkipSilenceSettings{*t, *d};
  });
}

void audio_get_state(AppContext& ctx, const CommandCall& call, Reply& reply) {
  auto state = engine_state_of(ctx, call);
  if (!state) return reply.err(state.error());
  // Shared so that the command can carry it. It is moved into the command below, which leaves the
  // queue side as the holder and makes a dropped command visible to `answer`.
  auto promise = std::make_shared<std::promise<pb::PlaybackStateInfo>>();
  auto answer = promise->get_future();
  if (auto sent = ae::send_audio_command(*(*state)->command_sender, ae::cmd::GetState{std::move(promise)}); !sent)
    return reply.err(sent.error());
  // Giving up is harmless to the engine: a late answer goes into shared state that the promise
  // still holds, and nobody reads it. A promise destroyed without an answer also makes the future
  // ready, so that case ends the wait early.
  if (answer.wait_for(kStateTimeout) != std::future_status::ready)
    return reply.err(app_error(keys::kPlaybackStateTimeout, "timed out waiting on receive operation"));
  // get() throws future_error when the promise was destroyed unanswered. It shares the timeout's
  // key and differs only in the text.
  try {
    reply.ok(pb::state_info_json(answer.get()));
  } catch (const std::future_error&) {
    // The engine thread ended with the request still queued.
    reply.err(app_error(keys::kPlaybackStateTimeout, "channel is empty and disconnected"));
  }
}

void audio_get_debug_logs(AppContext&, const CommandCall&, Reply& reply) {
  // With no lines the reply is an empty array. Each line is written as an escaped JSON string.
  std::string out = "[";
  bool first = true;
  for (const auto& line : pb::take_debug_logs()) {
    if (!first) out += ',';
    first = false;
    support::write_json_string(out, line);
  }
  reply.ok(out + "]");
}

void list_audio_devices(AppContext& ctx, const CommandCall& call, Reply& reply) {
  auto state = engine_state_of(ctx, call);
  if (!state) return reply.err(state.error());
  // Runs in the calling thread and does not pass through the command queue, so it does not wait
  // for commands queued earlier.
  auto devices = (*state)->backend->list_devices();
  if (!devices) return reply.err(AppError::text(devices.error()));
  reply.ok(pb::device_list_json(*devices));
}

void set_audio_device(AppContext& ctx, const CommandCall& call, Reply& reply) {
  // Captures ctx and call by reference, which holds because send_built calls the closure before it
  // returns.
  send_built(ctx, call, reply, [&](const Args& a) -> tl::expected<ae::AudioCommand, AppError> {
    auto id = a.optional<std::string>("deviceId");
    if (!id) return tl::unexpected(id.error());
    // Stored before the switch is queued, and kept even if the switch fails.
    auto state = engine_state_of(ctx, call);
    // A failed lookup is passed over here because send_built repeats it right after and answers
    // the error. An absent id is stored and sent as an empty optional.
    if (state) (*state)->selected_device_id->set(*id);
    return ae::cmd::SwitchDevice{*id};
  });
}

}  // namespace tarn2::commands
