// Room for the bytes of many names, for listings whose names are string
// views: one allocation per batch of names instead of one per name, which
// matters when worker threads list folders that another thread lets go of.
#pragma once

#include <cstddef>
#include <string_view>

namespace support {

// Bytes handed out here never move while the store lives, even when the
// store itself is moved; they go when it goes.
class NameStore {
 public:
  NameStore() = default;
  NameStore(NameStore&& other) noexcept;
  NameStore& operator=(NameStore&& other) noexcept;
  NameStore(const NameStore&) = delete;
  NameStore& operator=(const NameStore&) = delete;
  ~NameStore();

  // Room for `bytes` bytes, for the caller to fill.
  char* allocate(size_t bytes);
  // A copy of `name` kept in the store.
  std::string_view add(std::string_view name);

 private:
  struct Block {
    Block* previous;
  };
  void release() noexcept;
  Block* last_ = nullptr;  // each block points to the one before it
};

}  // namespace support
