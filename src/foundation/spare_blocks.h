// The heap blocks of the objects a request makes and lets go (its exchange,
// transfer handle and read operations; the proxy's request, walk, relay and
// sink), kept per thread for the next request, so that the steady path asks
// the heap for none of them. Only memory is kept: every object is made afresh
// in its block, so nothing of one request reaches the next, and a block goes
// back only when the last shared_ptr and weak_ptr to its object are gone. A
// block freed on another thread than the one that took it joins that thread's
// spares; past a few spares of a size, and once a thread's spares are gone at
// its exit, blocks go back to the heap. Under the address sanitizer a spare is
// poisoned, so a use after free still shows.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMENHOLD_SPARE_BLOCKS_POISON 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LUMENHOLD_SPARE_BLOCKS_POISON 1
#endif
#if defined(LUMENHOLD_SPARE_BLOCKS_POISON)
#include <sanitizer/asan_interface.h>
#endif

namespace lumenhold::foundation {

// The spare blocks of `Size` bytes of the calling thread.
template <std::size_t Size>
class SpareBlocks {
 public:
  static void* take() {
    if (Spares* spares = mine(); spares && spares->count > 0) {
      void* block = spares->blocks[--spares->count];
#if defined(LUMENHOLD_SPARE_BLOCKS_POISON)
      ASAN_UNPOISON_MEMORY_REGION(block, Size);
#endif
      return block;
    }
    return ::operator new(Size);
  }

  static void give(void* block) {
    if (Spares* spares = mine(); spares && spares->count < kKept) {
      // A use of a spare is a use after free: the sanitizer still sees it.
#if defined(LUMENHOLD_SPARE_BLOCKS_POISON)
      ASAN_POISON_MEMORY_REGION(block, Size);
#endif
      spares->blocks[spares->count++] = block;
      return;
    }
    ::operator delete(block);
  }

 private:
  // As many requests as one thread has under way at once, mostly.
  static constexpr std::size_t kKept = 16;

  struct Spares {
    ~Spares() {
      gone = true;
      while (count > 0) {
        void* block = blocks[--count];
#if defined(LUMENHOLD_SPARE_BLOCKS_POISON)
        ASAN_UNPOISON_MEMORY_REGION(block, Size);
#endif
        ::operator delete(block);
      }
    }
    void* blocks[kKept];
    std::size_t count = 0;
  };

  // Null once the thread's spares have been destroyed (a block freed later
  // in the thread's exit goes to the heap).
  static Spares* mine() {
    if (gone) return nullptr;
    thread_local Spares spares;
    return &spares;
  }

  inline static thread_local bool gone = false;  // trivially destroyed: readable to the end
};

// For std::allocate_shared and containers: one object (or up to four, the
// room of a short list) in a spare block; more straight from the heap.
template <class T>
struct SpareAllocator {
  using value_type = T;
  static constexpr std::size_t kListRoom = 4;

  SpareAllocator() = default;
  template <class U>
  SpareAllocator(const SpareAllocator<U>&) {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    if (n == 1) return static_cast<T*>(SpareBlocks<sizeof(T)>::take());
    if (n <= kListRoom) return static_cast<T*>(SpareBlocks<kListRoom * sizeof(T)>::take());
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) {
    if (n == 1) return SpareBlocks<sizeof(T)>::give(p);
    if (n <= kListRoom) return SpareBlocks<kListRoom * sizeof(T)>::give(p);
    ::operator delete(p);
  }

  template <class U>
  bool operator==(const SpareAllocator<U>&) const {
    return true;
  }
};

// std::make_shared, with the object and its count in a spare block.
template <class T, class... Args>
std::shared_ptr<T> make_spare_shared(Args&&... args) {
  return std::allocate_shared<T>(SpareAllocator<T>(), std::forward<Args>(args)...);
}

// The room of a few values (strings, lists) per thread and `Use`, for the
// next values of that use on the thread: handed back empty, so they carry no
// bytes, only room.
template <class T, class Use>
class SpareRoom {
 public:
  static T take() {
    Spare* spare = mine();
    if (spare == nullptr || spare->count == 0) return T();
    return std::move(spare->values[--spare->count]);
  }
  // Keeps the room of `value` unless it has none or is past `max_room`
  // (as capacity() counts), or enough are kept.
  static void give(T&& value, std::size_t max_room) {
    Spare* spare = mine();
    if (spare == nullptr || spare->count == kKept || value.capacity() > max_room ||
        value.capacity() <= T().capacity())
      return;
    value.clear();
    spare->values[spare->count++] = std::move(value);
  }

 private:
  // As many as one thread has under way at once, mostly.
  static constexpr std::size_t kKept = 8;
  struct Spare {
    ~Spare() { gone = true; }
    T values[kKept];
    std::size_t count = 0;
  };
  static Spare* mine() {
    if (gone) return nullptr;
    thread_local Spare spare;
    return &spare;
  }
  inline static thread_local bool gone = false;
};

template <class Use>
using SpareText = SpareRoom<std::string, Use>;

// A completion handler whose operation Asio makes in spare blocks as well
// (through its associated allocator) rather than in the one block a thread
// recycles, which the other operations of a request under way would take.
template <typename Fn>
struct SpareHandler {
  using allocator_type = SpareAllocator<void>;
  allocator_type get_allocator() const noexcept { return {}; }
  template <typename... Args>
  void operator()(Args&&... args) {
    fn(std::forward<Args>(args)...);
  }
  Fn fn;
};

template <typename Fn>
SpareHandler<std::decay_t<Fn>> spare_handler(Fn&& fn) {
  return {std::forward<Fn>(fn)};
}

}  // namespace lumenhold::foundation
