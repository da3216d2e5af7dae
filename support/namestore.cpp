#include "support/namestore.h"

#include <cstring>
#include <new>
#include <utility>

namespace support {

NameStore::NameStore(NameStore&& other) noexcept : last_(std::exchange(other.last_, nullptr)) {}

NameStore& NameStore::operator=(NameStore&& other) noexcept {
  if (this != &other) {
    release();
    last_ = std::exchange(other.last_, nullptr);
  }
  return *this;
}

NameStore::~NameStore() {
  release();
}

void NameStore::release() noexcept {
  while (last_) {
    Block* previous = last_->previous;
    ::operator delete(last_);
    last_ = previous;
  }
}

char* NameStore::allocate(size_t bytes) {
  auto* block = static_cast<Block*>(::operator new(sizeof(Block) + bytes));
  block->previous = last_;
  last_ = block;
  return reinterpret_cast<char*>(block + 1);
}

std::string_view NameStore::add(std::string_view name) {
  char* room = allocate(name.size());
  if (!name.empty()) std::memcpy(room, name.data(), name.size());
  return {room, name.size()};
}

}  // namespace support
