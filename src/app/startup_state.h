#pragma once
// The start of the process as the windows see it: the look the splash opens
// with, decided once by the set-up step, and whether the splash has handed over
// to the main window. Held by the application context; read from any thread.
#include <atomic>
#include <cstdint>
#include <optional>

namespace tarn2::commands {

enum class StartupTheme { Dark, Light };

class StartupState {
 public:
  // Writes the theme unless it was written before; returns whether this call wrote it.
  bool set_theme(StartupTheme theme) {
    Slot expected = Slot::Undecided;
    return theme_.compare_exchange_strong(expected, theme == StartupTheme::Dark ? Slot::Dark : Slot::Light);
  }
  // The theme, or nothing while set-up has not decided it.
  std::optional<StartupTheme> theme() const {
    switch (theme_.load()) {
      case Slot::Dark: return StartupTheme::Dark;
      case Slot::Light: return StartupTheme::Light;
      case Slot::Undecided: break;
    }
    return std::nullopt;
  }

  // Whether close_splashscreen has handed over to the main window.
  bool splash_closed() const { return splash_closed_.load(); }
  void set_splash_closed(bool closed) { splash_closed_.store(closed); }

 private:
  enum class Slot : uint8_t { Undecided, Dark, Light };
  std::atomic<Slot> theme_{Slot::Undecided};
  std::atomic<bool> splash_closed_{false};
};

}  // namespace tarn2::commands
