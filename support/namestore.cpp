#include "support/namestore.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace support {
namespace {

// A block holds the listings of a small folder pair (about ten items a side,
// more than half of all folders); a larger pair takes more blocks, and a
// request larger than a block (a huge folder's arrays) a block of its own
// size, so a store holds little beyond what its pair uses.
constexpr size_t kBlock = 2048;

}  // namespace

NameStore::~NameStore() {
  release(nullptr);
}

// Lets go of the blocks after `keep` (all of them when it is null).
void NameStore::release(Block* keep) noexcept {
  while (last_ != keep) {
    Block* previous = last_->previous;
    ::operator delete(last_);
    last_ = previous;
  }
}

void NameStore::reset() noexcept {
  Block* first = last_;
  while (first && first->previous) first = first->previous;
  release(first);
  next_ = first ? reinterpret_cast<char*>(first + 1) : nullptr;
  end_ = first ? next_ + first->size : nullptr;
}

char* NameStore::allocate(size_t bytes, size_t align) {
  const auto aligned = [&](char* p) {
    return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + align - 1) & ~(align - 1));
  };
  if (next_) {
    char* room = aligned(next_);
    if (room <= end_ && static_cast<size_t>(end_ - room) >= bytes) {
      next_ = room + bytes;
      return room;
    }
  }
  // A new block: its start is aligned for any type.
  const size_t size = std::max(kBlock - sizeof(Block), bytes);
  auto* block = static_cast<Block*>(::operator new(sizeof(Block) + size));
  block->previous = last_;
  block->size = size;
  last_ = block;
  char* room = reinterpret_cast<char*>(block + 1);
  next_ = room + bytes;
  end_ = room + size;
  return room;
}

std::string_view NameStore::add(std::string_view name) {
  char* room = allocate(name.size());
  if (!name.empty()) std::memcpy(room, name.data(), name.size());
  return {room, name.size()};
}

}  // namespace support
