// Slot arrays of the hash tables: zeroed memory for the (key, value) rows of every slot.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "sparse.hpp"

namespace sparse {

void slot_array::allocate(std::int64_t rows, std::int64_t slots) {
  clear();
  rows = std::max<std::int64_t>(rows, 0);
  slots = std::max<std::int64_t>(slots, 0);
  if (rows == 0 || slots == 0) return;
  if (slots > std::numeric_limits<std::int64_t>::max() / rows ||
      rows * slots > static_cast<std::int64_t>(std::numeric_limits<std::ptrdiff_t>::max() / sizeof(double)))
    throw std::bad_alloc();
  // calloc hands large tables fresh zeroed pages without writing them.
  const auto count = static_cast<std::size_t>(rows * slots);
  p_ = static_cast<double*>(std::calloc(count, sizeof(double)));
  if (p_ == nullptr) throw std::bad_alloc();
  rows_ = rows;
  cols_ = slots;
}

void slot_array::clear() {
  std::free(p_);
  p_ = nullptr;
  rows_ = cols_ = 0;
}

void slot_array::zero() {
  if (p_ == nullptr) return;
  std::memset(p_, 0, static_cast<std::size_t>(size()) * sizeof(double));
}

slot_array::slot_array(const slot_array& other) {
  allocate(other.rows_, other.cols_);
  if (p_ != nullptr) std::memcpy(p_, other.p_, static_cast<std::size_t>(size()) * sizeof(double));
}

slot_array& slot_array::operator=(const slot_array& other) {
  if (this != &other) slot_array(other).swap(*this);
  return *this;
}

bool slot_array::operator==(const slot_array& other) const {
  return rows_ == other.rows_ && cols_ == other.cols_ && std::equal(begin(), end(), other.begin());
}

} // namespace sparse
