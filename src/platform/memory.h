// Memory and processor facts below the allocator: CPUs this process may
// use, large anonymous regions on huge pages, and read-only file maps.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::platform {

// The CPUs this process may run on (its affinity), at least 1.
std::size_t usable_cpu_count();

// A zeroed, private region of `bytes` (rounded up to whole pages) that
// starts on an `alignment` boundary (a power of two, a multiple of the page
// size) and asks for huge pages, or nullptr. Given back with unmap_region.
void* map_aligned_region(std::size_t bytes, std::size_t alignment);
void unmap_region(void* at, std::size_t bytes);

// Asks that what the calling thread allocates from here on take huge pages
// (its heap, where the C library gives each thread one; elsewhere nothing
// changes). For threads that fill many megabytes in a burst: each fresh
// small page costs a fault, and on virtual machines faults are dear. The
// first call also makes heaps grow, and blocks up to a few megabytes come
// from them, in whole huge pages, for the whole process.
void use_huge_pages_for_thread_heap();

// A whole file mapped read-only, its pages read in at once.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Error: the system's text.
  static Result<MappedFile> open(const std::filesystem::path& path);

  std::string_view bytes() const { return {static_cast<const char*>(at_), size_}; }

 private:
  void* at_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace lumenhold::platform
