// An allocator for objects made and let go once per request (an exchange, a
// transfer's handle): `std::allocate_shared` with it puts the object and its
// counts in one block, as make_shared does, taken from a few blocks each
// thread keeps instead of from the heap. A block goes back only when the
// last shared_ptr and weak_ptr to it are gone, so nothing is handed out
// again while anyone holds it; one let go on another thread joins that
// thread's blocks.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define LUMENHOLD_KEPT_BLOCKS_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMENHOLD_KEPT_BLOCKS_POISON 1
#endif
#endif
#ifdef LUMENHOLD_KEPT_BLOCKS_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace lumenhold::foundation::internal {

// A block while it is kept: any use of it shows under the sanitizer.
inline void hide_kept_block(void* p, std::size_t size) {
#ifdef LUMENHOLD_KEPT_BLOCKS_POISON
  ASAN_POISON_MEMORY_REGION(p, size);
#else
  (void)p;
  (void)size;
#endif
}
inline void show_kept_block(void* p, std::size_t size) {
#ifdef LUMENHOLD_KEPT_BLOCKS_POISON
  ASAN_UNPOISON_MEMORY_REGION(p, size);
#else
  (void)p;
  (void)size;
#endif
}

template <typename T>
class KeptBlocks {
 public:
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  static void* take() {
    if (gone()) return ::operator new(sizeof(T));
    Kept& kept = here();
    if (kept.count == 0) return ::operator new(sizeof(T));
    void* p = kept.blocks[--kept.count];
    show_kept_block(p, sizeof(T));
    return p;
  }
  static void give(void* p) {
    if (gone()) return ::operator delete(p);
    Kept& kept = here();
    if (kept.count == kKept) return ::operator delete(p);
    hide_kept_block(p, sizeof(T));
    kept.blocks[kept.count++] = p;
  }

 private:
  static constexpr std::size_t kKept = 16;
  // Set once the thread's blocks are let go at its end (a block given back
  // after that is simply freed).
  static bool& gone() {
    static thread_local bool flag = false;
    return flag;
  }
  struct Kept {
    ~Kept() {
      gone() = true;
      while (count > 0) {
        void* p = blocks[--count];
        show_kept_block(p, sizeof(T));
        ::operator delete(p);
      }
    }
    void* blocks[kKept] = {};
    std::size_t count = 0;
  };
  static Kept& here() {
    static thread_local Kept kept;
    return kept;
  }
};

template <typename T>
struct KeptAllocator {
  using value_type = T;

  KeptAllocator() = default;
  template <typename U>
  KeptAllocator(const KeptAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(KeptBlocks<T>::take());
  }
  void deallocate(T* p, std::size_t n) {
    if (n != 1) return ::operator delete(p);
    KeptBlocks<T>::give(p);
  }

  template <typename U>
  bool operator==(const KeptAllocator<U>&) const {
    return true;
  }
};

// A completion handler whose operation Asio makes in kept blocks as well
// (through its associated allocator) rather than in the one block a thread
// recycles, which the other operations of a request under way would take.
template <typename Fn>
struct KeptHandler {
  using allocator_type = KeptAllocator<void>;
  allocator_type get_allocator() const noexcept { return {}; }
  template <typename... Args>
  void operator()(Args&&... args) {
    fn(std::forward<Args>(args)...);
  }
  Fn fn;
};

template <typename Fn>
KeptHandler<std::decay_t<Fn>> kept_handler(Fn&& fn) {
  return {std::forward<Fn>(fn)};
}

}  // namespace lumenhold::foundation::internal
