// Varnex90 saving and loading of the factorization: not built yet; the four steps stop.
#include "executor.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace varnex {

namespace {

[[noreturn]] void not_yet() {
  rt::print("Varnex90: saving and loading a factorization is not available yet");
  rt::stop();
}

} // namespace

void step_savem(varnex90_context&, step_run&) { not_yet(); }
void step_loadm(varnex90_context&, step_run&) { not_yet(); }
void step_savef(varnex90_context&, step_run&) { not_yet(); }
void step_loadf(varnex90_context&, step_run&) { not_yet(); }

} // namespace varnex
