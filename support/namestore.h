// Room for the listings of one folder pair: the bytes of its names and the
// arrays that hold them, handed out from a few blocks and let go of all at
// once. A block is kept for the next pair when the store is reset, so that
// listing folders on one thread and letting go of them on another costs no
// allocation per name, per array or, once stores are reused, per pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

namespace support {

// Bytes handed out here never move; they go when the store is reset or
// goes. Arrays refer to their store, so a store stays where it was made.
class NameStore {
 public:
  NameStore() = default;
  NameStore(const NameStore&) = delete;
  NameStore& operator=(const NameStore&) = delete;
  ~NameStore();

  // Room for `bytes` bytes at a multiple of `align` (a power of two, at most
  // that of any standard type), for the caller to fill.
  char* allocate(size_t bytes, size_t align = 1);
  // A copy of `name` kept in the store.
  std::string_view add(std::string_view name);
  // Takes back everything handed out, keeping the first block for reuse.
  void reset() noexcept;

 private:
  struct alignas(std::max_align_t) Block {
    Block* previous;
    size_t size;  // bytes of room after the header
  };
  void release(Block* keep) noexcept;
  Block* last_ = nullptr;  // each block points to the one before it
  char* next_ = nullptr;   // free room in the last block
  char* end_ = nullptr;
};

// Allocates from a store, or from the heap when it has none. A store's
// arrays are never handed back one at a time: their room goes with the
// store. It travels with the array on every move and swap, so an array and
// its room always belong to one store; a copy of an array is on the heap.
template <typename T>
struct StoreAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  StoreAllocator() = default;
  explicit StoreAllocator(NameStore* s) : store(s) {}
  template <typename U>
  StoreAllocator(const StoreAllocator<U>& other) : store(other.store) {}

  T* allocate(size_t n) {
    if (!store) return std::allocator<T>().allocate(n);
    return reinterpret_cast<T*>(store->allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (!store) std::allocator<T>().deallocate(p, n);
  }
  StoreAllocator select_on_container_copy_construction() const { return {}; }
  friend bool operator==(const StoreAllocator& a, const StoreAllocator& b) {
    return a.store == b.store;
  }

  NameStore* store = nullptr;
};

template <typename T>
using StoreVector = std::vector<T, StoreAllocator<T>>;

// Names as views of a store's bytes.
using NameViews = StoreVector<std::string_view>;

}  // namespace support
