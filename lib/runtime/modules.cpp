// Module records: the list of the resets of the instances made, and their reset.
#include "runtime/modules.hpp"

#include <mutex>
#include <vector>

namespace rt {
namespace {

struct registry {
  std::mutex mu;
  std::vector<void (*)()> resets;
};

registry& modules() {
  static registry r;
  return r;
}

} // namespace

void register_module(void (*reset)()) {
  registry& r = modules();
  const std::lock_guard<std::mutex> lock(r.mu);
  r.resets.push_back(reset);
}

void reset_modules() {
  registry& r = modules();
  std::vector<void (*)()> resets;
  {
    const std::lock_guard<std::mutex> lock(r.mu);
    resets = r.resets;
  }
  for (void (*reset)() : resets) reset();
}

} // namespace rt
