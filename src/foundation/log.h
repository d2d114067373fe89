// The program's one log file: "logs/lumenhold.log" in the data directory.
//
// Line: "[YYYY-MM-DD HH:MM:SS.mmm] [LEVEL] message\n", stamped at UTC+8. URL
// query strings and the values of token-like keys are masked before anything
// is written; every line is echoed to stderr; past 5 MiB the file rolls over
// to one ".old" generation. Writers are serialised by one process-wide mutex,
// so a line never interleaves with another and only one writer rotates.
//
// write_log never fails and may be called from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumenhold::foundation {

// Creates "logs" in the data directory and fixes the log path (first call
// only), then writes the first line and takes over the platform's warnings. A
// later call does nothing; on a folder failure nothing is set.
void init_logging();

void write_log(std::string_view level, std::string_view message);

inline void log_info(std::string_view m) { write_log("INFO", m); }
inline void log_warn(std::string_view m) { write_log("WARN", m); }
inline void log_error(std::string_view m) { write_log("ERROR", m); }

// The masking applied to every message (exposed for tests and for callers
// that show texts elsewhere).
std::string mask_log_message(std::string_view message);

// The log file in use; empty before init_logging succeeded.
std::filesystem::path log_path();

// Rotation threshold: a file larger than this is renamed to ".old".
inline constexpr std::uintmax_t kLogRotateBytes = 5 * 1024 * 1024;

// Tests only: turn the stderr echo off or on (on by default).
void set_log_echo_for_tests(bool on);
// Tests only: forget the log path, as at process start.
void reset_logging_for_tests();

}  // namespace lumenhold::foundation
