// Streams a file line by line through a read buffer that is reused from file
// to file (fresh pages are expensive; a scan reads thousands of files).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files.h"
#include "platform/file_handle.h"
#include "platform/result.h"

namespace lumenhold::usage_stats::internal {

// Bytes the readers took from transcript files in this process (benchmarks).
std::atomic<std::uint64_t>& transcript_bytes_read();

// A pool of read buffers shared by the scan's workers.
class ReadBuffer {
 public:
  ReadBuffer();
  ~ReadBuffer();
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  char* data() { return chunk_->data(); }
  std::size_t size() const { return chunk_->size(); }
  std::string& carry() { return *carry_; }

 private:
  std::unique_ptr<std::vector<char>> chunk_;
  std::unique_ptr<std::string> carry_;
};

// A whole file in a buffer that is reused from file to file (the Gemini and
// Grok readers take files whole).
class WholeFile {
 public:
  WholeFile();
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  // Reads the file in place of what was read before. Errors as
  // foundation::read_file gives them (a folder, a file of another kind, an
  // open or read that fails).
  Status read(const std::filesystem::path& path);
  std::string_view text() const { return std::string_view(buffer_->bytes.get(), size_); }

  struct Buffer {
    std::unique_ptr<char[]> bytes;  // left unwritten until a read fills them
    std::size_t capacity = 0;
    void grow(std::size_t size);
  };

 private:
  std::unique_ptr<Buffer> buffer_;
  std::size_t size_ = 0;
};

// Gives the kept whole-file buffers back (after a scan: the next one may be
// long in coming).
void release_whole_file_buffers();

// Calls on_line(view) for each line without its "\n" and a "\r" before it;
// text after the last "\n" is a last line when not empty. Errors: "无法打开文件:
// {os error}" when the file cannot be opened, "无法读取文件: {os error}" when a
// read fails part-way (the file is then not taken at all, so a partial result
// is never cached).
template <class F>
Status for_each_line(const std::filesystem::path& path, F&& on_line) {
  int err = 0;
  auto file = platform::open_regular_file(path, &err);
  // A folder opens and fails at its first read: its text says so.
  if (!file) return Err((err == EISDIR ? "无法读取文件: " : "无法打开文件: ") + file.error());
  ReadBuffer buf;
  bool advised = false;
  std::string& carry = buf.carry();
  carry.clear();
  std::uint64_t total = 0;
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line(line);
  };
  std::string read_error;
  for (;;) {
    auto got = file->read_some(buf.data(), buf.size());
    if (!got) read_error = got.error();
    if (!got || *got == 0) break;
    const std::size_t n = *got;
    if (!advised && n == buf.size()) {
      // Larger than one read: read ahead further (a smaller file is read
      // whole already, and the call costs a system call per file).
      file->advise_sequential();
      advised = true;
    }
    total += n;
    const char* p = buf.data();
    const char* end = p + n;
    while (p < end) {
      const char* nl =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (!nl) {
        carry.append(p, end);
        break;
      }
      if (carry.empty()) {
        emit(std::string_view(p, static_cast<std::size_t>(nl - p)));
      } else {
        carry.append(p, nl);
        emit(carry);
        carry.clear();
      }
      p = nl + 1;
    }
  }
  (void)file->close();
  if (!read_error.empty()) {
    carry.clear();
    return Err("无法读取文件: " + read_error);
  }
  if (!carry.empty()) emit(carry);
  carry.clear();
  if (carry.capacity() > (8u << 20)) carry.shrink_to_fit();
  transcript_bytes_read().fetch_add(total, std::memory_order_relaxed);
  return Ok();
}

}  // namespace lumenhold::usage_stats::internal
