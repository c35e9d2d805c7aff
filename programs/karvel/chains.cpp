// Karvel's chain files and final reports (not built yet: the writers do nothing, the readers of a
// continued chain stop).
#include "chains.hpp"

#include "runtime/rt.hpp"

namespace karvel {

namespace {
[[noreturn]] void no_continuation() {
  rt::fail("Continuation of a chain (OPTION cont) is not available yet");
}
} // namespace

void write_gibbs_samples() {}
void write_last_solutions() {}
void read_gibbs_samples() { no_continuation(); }
void read_last_solutions() { no_continuation(); }
void read_binary_final_solutions() { no_continuation(); }
void write_final_solutions() {}
void write_binary_final_solutions() {}
void write_all_solutions() {}
void compute_dic() {}

} // namespace karvel
