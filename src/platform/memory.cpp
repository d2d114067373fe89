#include "platform/memory.h"

#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/file_handle.h"
#include "platform/os_error.h"

namespace lumenhold::platform {

std::size_t usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

// The size of a memory page.
std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

std::size_t whole_pages(std::size_t bytes) {
  const std::size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

}  // namespace

void* map_aligned_region(std::size_t bytes, std::size_t alignment) {
  // Mapped with room to start on the boundary, then trimmed: the whole
  // aligned blocks take huge pages, the rest of the last one small pages, so
  // nothing more is resident than the region itself.
  const std::size_t size = whole_pages(bytes);
  const std::size_t mapped = size + alignment;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + alignment - 1) & ~(alignment - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = aligned + size;
  if (start + mapped > end) ::munmap(reinterpret_cast<void*>(end), start + mapped - end);
  void* at = reinterpret_cast<void*>(aligned);
  ::madvise(at, size, MADV_HUGEPAGE);  // a hint: where it is not taken, small pages
  return at;
}

void unmap_region(void* at, std::size_t bytes) {
  if (at) ::munmap(at, whole_pages(bytes));
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LH_FOREIGN_MALLOC 1  // the sanitizer's own
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LH_FOREIGN_MALLOC 1
#endif

void use_huge_pages_for_thread_heap() {
#if defined(__GLIBC__) && !defined(LH_FOREIGN_MALLOC)
  static std::once_flag once;
  std::call_once(once, [] {
    // A heap grows 8 MiB at a time, so the 2 MiB blocks of its new part are
    // writable as a whole when first touched (a block only partly writable
    // takes small pages); blocks up to 32 MiB (the most it allows) come from
    // the heaps rather than maps of their own, which are new small pages
    // every time.
    ::mallopt(M_TOP_PAD, 8 << 20);
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  });
  // glibc keeps a thread's heap in a region of 64 MiB on a boundary of its
  // size; a block's header says whether it lies in such a heap (not in the
  // main one, nor in a map of its own).
  constexpr std::uintptr_t kHeapRegion = std::uintptr_t{64} << 20;
  constexpr std::size_t kNotMainHeap = 4, kMappedAlone = 2;
  void* probe = std::malloc(1);
  if (!probe) return;
  // The header stands just before the block (out of the block's bounds as
  // the compiler sees them), on the same page unless the block starts one;
  // then the allocator is not glibc's, and nothing is done.
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(probe) - sizeof(std::size_t);
  if (reinterpret_cast<std::uintptr_t>(probe) % page_size() < 2 * sizeof(std::size_t)) {
    std::free(probe);
    return;
  }
  asm("" : "+r"(at));
  std::size_t header = 0;
  std::memcpy(&header, reinterpret_cast<const void*>(at), sizeof header);
  if ((header & kNotMainHeap) && !(header & kMappedAlone)) {
    void* heap =
        reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(probe) & ~(kHeapRegion - 1));
    ::madvise(heap, kHeapRegion, MADV_HUGEPAGE);  // a hint: where it is not taken, small pages
    // The first block holds the heap's own header, touched already: made one
    // huge page now, where the kernel can (Linux 6.1 on; C library headers
    // may not name it yet). The block must be writable as a whole first: a
    // heap made before the first call may not reach that far yet, and taking
    // a block of that size (untouched) grows it.
    constexpr std::size_t kBlock = std::size_t{2} << 20;
    if (void* grow = std::malloc(kBlock)) std::free(grow);
    constexpr int kCollapse = 25;  // MADV_COLLAPSE
    ::madvise(heap, kBlock, kCollapse);
  }
  std::free(probe);
#endif
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : at_(std::exchange(other.at_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (at_) ::munmap(at_, size_);
    at_ = std::exchange(other.at_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (at_) ::munmap(at_, size_);
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return std::move(file).take_error();
  auto st = file->status();
  if (!st) return std::move(st).take_error();
  MappedFile out;
  if (st->size == 0) return out;
  const auto size = static_cast<std::size_t>(st->size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file->native(), 0);
  if (map == MAP_FAILED) return Err(os_error_text(errno));
  out.at_ = map;
  out.size_ = size;
  return out;
}

}  // namespace lumenhold::platform
