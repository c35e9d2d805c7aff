// Slot arrays of the hash tables: zeroed memory, mapped with transparent huge pages when large.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "sparse.hpp"

namespace sparse {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
// Arrays from this size on are mapped; smaller ones fit the TLB well enough from the heap.
constexpr std::size_t map_from = 4 * huge_page;

// A zeroed mapping of at least bytes, aligned to a huge page so that the kernel can back it
// with huge pages from the first touch. mapped receives the length to unmap.
double* map_zeroed(std::size_t bytes, std::size_t& mapped) {
  const std::size_t len = (bytes + huge_page - 1) / huge_page * huge_page;
  void* raw = mmap(nullptr, len + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + huge_page - 1) & ~(std::uintptr_t{huge_page} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + len, end = start + len + huge_page;
  if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
  // Without huge pages (a kernel that refuses the advice) the mapping still works.
  madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
  mapped = len;
  return reinterpret_cast<double*>(aligned);
}

} // namespace

void slot_array::allocate(std::int64_t rows, std::int64_t slots) {
  clear();
  rows = std::max<std::int64_t>(rows, 0);
  slots = std::max<std::int64_t>(slots, 0);
  if (rows == 0 || slots == 0) return;
  if (slots > std::numeric_limits<std::int64_t>::max() / rows ||
      rows * slots > static_cast<std::int64_t>(std::numeric_limits<std::ptrdiff_t>::max() / sizeof(double)))
    throw std::bad_alloc();
  const auto count = static_cast<std::size_t>(rows * slots);
  if (count * sizeof(double) >= map_from) {
    p_ = map_zeroed(count * sizeof(double), mapped_);
  } else {
    p_ = static_cast<double*>(std::calloc(count, sizeof(double)));
    if (p_ == nullptr) throw std::bad_alloc();
  }
  rows_ = rows;
  cols_ = slots;
}

void slot_array::clear() {
  if (p_ != nullptr) {
    if (mapped_ != 0)
      munmap(p_, mapped_);
    else
      std::free(p_);
  }
  p_ = nullptr;
  rows_ = cols_ = 0;
  mapped_ = 0;
}

void slot_array::zero() {
  if (p_ == nullptr) return;
  // Dropping the pages of a private mapping makes them read as zero again, touching nothing.
  if (mapped_ != 0 && madvise(p_, mapped_, MADV_DONTNEED) == 0) return;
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
