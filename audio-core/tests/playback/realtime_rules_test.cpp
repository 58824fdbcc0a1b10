// The render step runs on the sound server's real-time thread: it must not
// allocate or take a lock. This program counts both on the calling thread
// while a render call runs (operator new and pthread_mutex_lock are replaced
// for the whole test binary and count only while a thread asks them to).
// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "playback/render.h"
#include "playback_fixture.h"

namespace {

thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;
thread_local size_t t_locks = 0;

using LockFn = int (*)(pthread_mutex_t*);
// Resolved without a guarded static: the guard itself may lock a mutex.
std::atomic<LockFn> g_real_lock{nullptr};
LockFn real_lock() {
  LockFn fn = g_real_lock.load(std::memory_order_acquire);
  if (fn == nullptr) {
    fn = reinterpret_cast<LockFn>(::dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    g_real_lock.store(fn, std::memory_order_release);
  }
  return fn;
}

struct Counting {
  Counting() {
    t_allocations = 0;
    t_locks = 0;
    t_counting = true;
  }
  ~Counting() { t_counting = false; }
};

}  // namespace

void* operator new(std::size_t size) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
  if (t_counting) ++t_locks;
  return real_lock()(m);
}

namespace playback_test {
namespace {

TEST(RealtimeRules, TheCountersSeeAllocationsAndLocks) {
  std::mutex m;
  size_t allocations = 0;
  size_t locks = 0;
  {
    Counting c;
    auto* p = new int(3);
    delete p;
    std::lock_guard lock(m);
    allocations = t_allocations;
    locks = t_locks;
  }
  EXPECT_EQ(allocations, 1u);
  EXPECT_EQ(locks, 1u);
}

TEST(RealtimeRules, RenderNeitherAllocatesNorLocksOnAnyPath) {
  MemoryOutput out;
  Events events;
  auto engine = std::move(*open_output_device(out, std::nullopt, events.sink(), nullptr));
  // A loop (wraps and their events), gain, a fade-in, skip-silence, a seek and
  // the end of the file (its event) all pass through the counted calls.
  std::vector<int16_t> s = sine16(24000, 48000, 1000.0);
  s.insert(s.end(), 2 * 48000, 0);
  const auto tone = sine16(24000, 48000, 500.0);
  s.insert(s.end(), tone.begin(), tone.end());
  const auto path = write_wav16("realtime.wav", 48000, 2, s);
  ASSERT_TRUE(engine_load(*engine, wav_request(path, 48000, 2, 96000), false));
  engine_set_gain(*engine, 3.0f);
  engine_set_skip_silence_settings(*engine, -40.0f, 0.25f);
  engine_set_skip_silence_enabled(*engine, true);
  engine_set_loop(*engine, 1000, 3000, true);
  engine->fade_in_pending = true;
  ASSERT_TRUE(engine_play(*engine, std::nullopt));

  std::vector<float> block(2 * 256);
  size_t allocations = 0;
  size_t locks = 0;
  size_t calls = 0;
  auto counted_render = [&] {
    auto ctx = out.running();
    if (!ctx) return;
    wait_until([&] {
      return ctx->ring->readable() >= block.size() || ctx->shared->end_of_data.load() ||
             ctx->shared->flush_requested.load() || !ctx->shared->is_playing.load();
    });
    {
      Counting c;
      render(*ctx, block);
      allocations += t_allocations;
      locks += t_locks;
    }
    ++calls;
  };
  for (int i = 0; i < 100; ++i) counted_render();
  engine_set_loop(*engine, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(engine_seek(*engine, 20000));
  while (engine->shared->is_playing.load() && calls < 100000) counted_render();
  ASSERT_TRUE(
      events.wait_for([](const auto& all) { return !all.empty() && all.back().kind == PlaybackEvent::Kind::Stopped; }));
  EXPECT_GE(events.count(PlaybackEvent::Kind::LoopReached), 2u);
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(locks, 0u);
}

}  // namespace
}  // namespace playback_test
