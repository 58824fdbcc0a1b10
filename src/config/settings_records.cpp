/*
 * Supplies the three column tables that a fresh UiConfig takes through its member initialisers.
 * The tables are tied together only by the column id strings, so an id renamed in one has to be
 * renamed in the others too. Each call builds a new container, which the caller owns and may
 * change freely.
 */
#include "config/settings_records.h"

namespace tarn2::config {

// Of the three tables only this one carries a sequence, since the maps sort by key.
std::vector<std::string> default_column_order() {
  return {"col-name",        "col-format",      "col-duration",       "col-channels", "col-bit-depth",
          "col-bit-rate",    "col-sample-rate", "col-loop",           "col-lufs",     "col-true-peak",
          "col-sample-peak", "col-waveform",    "col-gain",           "col-size",     "col-date",
          "col-clip",        "col-distortion",  "col-non-zero-cross", "col-silence",  "col-channel-mismatch"};
}

// The anomaly columns have no stored width: the page sizes them itself.
std::map<std::string, double> default_column_widths() {
  return {{"col-name", 350.0},     {"col-format", 100.0},   {"col-duration", 60.0},     {"col-channels", 85.0},
          {"col-bit-depth", 85.0}, {"col-bit-rate", 90.0},  {"col-sample-rate", 110.0}, {"col-loop", 55.0},
          {"col-lufs", 60.0},      {"col-true-peak", 75.0}, {"col-sample-peak", 85.0},  {"col-waveform", 216.0},
          {"col-gain", 55.0},      {"col-size", 90.0},      {"col-date", 125.0}};
}

// Columns without an entry are shown.
std::map<std::string, bool> default_column_visibility() {
  return {{"col-format", false},
          {"col-bit-rate", false},
          {"col-sample-peak", false},
          {"col-size", false},
          {"col-date", false}};
}

}  // namespace tarn2::config
