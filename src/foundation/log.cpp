#include "foundation/log.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "foundation/ascii.h"
#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "platform/file_handle.h"
#include "platform/warnings.h"

namespace lumenhold::foundation {

namespace fs = std::filesystem;

namespace {

// Neither is ever destroyed: a thread still at work when the process exits
// (a keyring look-up, a switch) may log after static destructors ran, and
// must find the name as it was, not freed bytes taken for a file name.
std::mutex& log_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

// Set once by init_logging, then only read (under the mutex).
fs::path& log_path_storage() {
  static auto* p = new fs::path;
  return *p;
}

std::atomic<bool> g_echo{true};

// Case-insensitive (ASCII) search of a lower-case needle.
std::size_t find_ci(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && ascii_lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

std::string mask_urls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t a = text.find("http://", pos);
    const std::size_t b = text.find("https://", pos);
    const std::size_t start = std::min(a, b);
    if (start == std::string_view::npos) break;
    out.append(text.substr(pos, start - pos));
    std::size_t end = start;
    while (end < text.size() && whitespace_len(text, end) == 0) ++end;
    std::string_view url = text.substr(start, end - start);
    // A user name and password before the host go too.
    const std::size_t host = url.find("://") + 3;
    const std::size_t authority_end = std::min(url.find_first_of("/?#", host), url.size());
    const std::size_t at = url.substr(0, authority_end).rfind('@');
    if (at != std::string_view::npos && at >= host) {
      out.append(url.substr(0, host));
      out.append("***");
      url.remove_prefix(at);
    }
    const std::size_t q = url.find('?');
    if (q == std::string_view::npos) {
      out.append(url);
    } else {
      out.append(url.substr(0, q));
      out.append("?[query-redacted]");
    }
    pos = end;
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

bool ends_key_value(std::string_view t, std::size_t i) {
  if (whitespace_len(t, i) != 0) return true;
  switch (t[i]) {
    case '"':
    case '&':
    case '\'':
    case ',':
    case ';':
    case ']':
    case '}':
      return true;
    default:
      return false;
  }
}

constexpr std::array<std::string_view, 11> kMaskedKeys = {
    "access_key=", "ticket=",    "token=",    "secret=",  "authorization=", "app_secret=",
    "bot_token=",  "appsecret=", "bottoken=", "api_key=", "apikey="};

std::string mask_keys(std::string text) {
  for (std::string_view key : kMaskedKeys) {
    std::size_t pos = 0;
    while (true) {
      const std::size_t at = find_ci(text, key, pos);
      if (at == std::string_view::npos) break;
      const std::size_t vstart = at + key.size();
      std::size_t vend = vstart;
      while (vend < text.size() && !ends_key_value(text, vend)) ++vend;
      text.replace(vstart, vend - vstart, "***");
      pos = vstart + 3;
    }
  }
  return text;
}

// Masks the value after a header name such as "authorization:" (optionally
// preceded by a "bearer " scheme) up to the next white space or quote.
std::string mask_header(std::string text, std::string_view name, bool skip_scheme) {
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = find_ci(text, name, pos);
    if (at == std::string_view::npos) break;
    std::size_t v = at + name.size();
    while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
    if (skip_scheme && find_ci(text, "bearer ", v) == v) {
      v += 7;
      while (v < text.size() && text[v] == ' ') ++v;
    }
    std::size_t end = v;
    while (end < text.size() && whitespace_len(text, end) == 0 && text[end] != '"' &&
           text[end] != '\'' && text[end] != ',' && text[end] != ';')
      ++end;
    if (end == v) {
      pos = v;
      continue;
    }
    text.replace(v, end - v, "***");
    pos = v + 3;
  }
  return text;
}

// Masks the string value of JSON members with these exact names.
std::string mask_json_members(std::string text) {
  for (std::string_view member : {std::string_view("\"apiKey\""), std::string_view("\"token\""),
                                  std::string_view("\"secret\"")}) {
    std::size_t pos = 0;
    while (true) {
      const std::size_t at = text.find(member, pos);
      if (at == std::string::npos) break;
      std::size_t i = at + member.size();
      while (i < text.size() && whitespace_len(text, i) == 1) ++i;
      if (i >= text.size() || text[i] != ':') {
        pos = at + 1;
        continue;
      }
      ++i;
      while (i < text.size() && whitespace_len(text, i) == 1) ++i;
      if (i >= text.size() || text[i] != '"') {
        pos = at + 1;
        continue;
      }
      const std::size_t vstart = i + 1;
      std::size_t j = vstart;
      while (j < text.size() && text[j] != '"') j += (text[j] == '\\') ? 2 : 1;
      j = std::min(j, text.size());
      text.replace(vstart, j - vstart, "***");
      pos = vstart + 3;
    }
  }
  return text;
}

// Set, under the mutex, once the log's name held something that is not a
// file: from then on lines go to stderr only.
bool g_file_refused = false;

void append_line(const fs::path& path, const std::string& line) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!ec && size > kLogRotateBytes) {
    fs::path old = path;
    old += ".old";
    fs::rename(path, old, ec);  // on failure the line goes to the big file; retried next line
  }
  int err = 0;
  auto file = platform::open_regular_file_to_write(path, {.append = true}, &err);
  if (!file) {
    // A FIFO, a device, a folder or a link at the log's name: never written
    // through, said once.
    if (err == 0 || err == ELOOP || err == EISDIR) {
      g_file_refused = true;
      if (g_echo.load(std::memory_order_relaxed)) {
        const std::string note = "[" + log_stamp(now_millis()) + "] [WARN] [log] 日志文件 " +
                                 path_text(path) + " 不能写入（" + file.error() +
                                 "），日志只写到标准错误输出\n";
        std::fwrite(note.data(), 1, note.size(), stderr);
        std::fflush(stderr);
      }
    }
    return;
  }
  // A disk that fills midway leaves no half line: what went in is cut off again.
  const auto before = file->status();
  if (Status written = file->write_all(line); !written && before)
    (void)file->truncate(before->size);
}

}  // namespace

std::string mask_log_message(std::string_view message) {
  std::string s = mask_keys(mask_urls(message));
  s = mask_header(std::move(s), "authorization:", true);
  s = mask_header(std::move(s), "x-api-key:", false);
  return mask_json_members(std::move(s));
}

void write_log(std::string_view level, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 40);
  line += '[';
  line += log_stamp(now_millis());
  line += "] [";
  line += level;
  line += "] ";
  line += mask_log_message(message);
  line += '\n';

  std::lock_guard lock(log_mutex());
  if (g_echo.load(std::memory_order_relaxed)) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  const fs::path& path = log_path_storage();
  if (!path.empty() && !g_file_refused) append_line(path, line);
}

void init_logging() {
  const fs::path dir = data_dir() / "logs";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) return;
  {
    std::lock_guard lock(log_mutex());
    if (!log_path_storage().empty()) return;
    log_path_storage() = dir / "lumenhold.log";
  }
  platform::set_warning_sink([](std::string_view text) { write_log("WARN", text); });
  write_log("INFO", "Lumenhold 启动，日志系统已就绪");
}

fs::path log_path() {
  std::lock_guard lock(log_mutex());
  return log_path_storage();
}

void set_log_echo_for_tests(bool on) { g_echo.store(on); }

void reset_logging_for_tests() {
  std::lock_guard lock(log_mutex());
  log_path_storage().clear();
  g_file_refused = false;
}

}  // namespace lumenhold::foundation
