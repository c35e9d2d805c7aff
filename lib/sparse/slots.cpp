// Slot arrays of the hash tables: zeroed memory for the (key, value) rows of every slot.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <sys/mman.h>

#include "sparse.hpp"

namespace sparse {

namespace {

// Tables from this size on are mapped on their own, aligned to 2 MB and marked for huge pages: a
// table of millions of slots is read at random, and with 4 KB pages nearly every probe would also
// miss the address cache. The mapping comes zeroed and is not written until used.
constexpr std::size_t huge_page = std::size_t{1} << 21;
constexpr std::size_t mapped_from = huge_page;

std::size_t mapped_length(std::size_t bytes) { return (bytes + huge_page - 1) / huge_page * huge_page; }

// Zeroed memory for bytes; nullptr when it cannot be had.
void* zeroed(std::size_t bytes) {
  if (bytes < mapped_from) return std::calloc(bytes, 1);
  const std::size_t len = mapped_length(bytes);
  void* m = mmap(nullptr, len + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(m);
  const std::uintptr_t start = (base + huge_page - 1) / huge_page * huge_page;
  if (start > base) munmap(m, start - base);
  const std::uintptr_t end = start + len, mapped_end = base + len + huge_page;
  if (mapped_end > end) munmap(reinterpret_cast<void*>(end), mapped_end - end);
  madvise(reinterpret_cast<void*>(start), len, MADV_HUGEPAGE); // a hint: without it 4 KB pages serve
  return reinterpret_cast<void*>(start);
}

void release(void* p, std::size_t bytes) {
  if (p == nullptr) return;
  if (bytes < mapped_from) std::free(p);
  else munmap(p, mapped_length(bytes));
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
  p_ = static_cast<double*>(zeroed(count * sizeof(double)));
  if (p_ == nullptr) throw std::bad_alloc();
  rows_ = rows;
  cols_ = slots;
}

void slot_array::clear() {
  release(p_, static_cast<std::size_t>(size()) * sizeof(double));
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
