// Memory-usage bookkeeping: a running account of the bytes that a program's arrays take.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace common {

// The account: bytes now allocated, the most reached by an allocation since the last reset, and
// the element type text of the last call.
struct memory_account {
  double current = 0;
  double peak = 0;
  std::string type_text;
  // Clears the account (tests; the "reset" action does the same for the totals).
  void reset() { *this = memory_account{}; }
};

// The process-wide account.
memory_account& memory_totals();

// Records an allocation or release of the array name of element type type (first two
// characters: r4/si/re, r8/do, i4/in, i8, i1, i2, lo in their listed cases; anything else counts
// 4 bytes as "unknwon_ty") and extents dims(1..ndim), or prints the totals. The action is
// recognised by its first five characters: "new"/"reset" clear the totals; "add"/"alloc" add
// the size and print an allocation line; "remov"/"deall" subtract it and print a release line;
// "show", "print", "curre", "now", "statu", "stat", "usage", "memor" print the totals; any other
// word does nothing. An ndim outside 1..3 counts as size 0. Stops when dims holds fewer than the
// ndim extents an allocation or release uses.
void track_memory(std::string_view action, std::string_view type, std::int32_t ndim,
                  std::span<const std::int32_t> dims, std::string_view name);

} // namespace common
