// Module records of the library (modules.cpp): one process-wide instance a module, made on first
// use, and the reset of every instance that was made.
#pragma once

namespace rt {

// Registers reset, which puts one module instance back to its load values, for reset_modules. An
// instance registers once, when it is made (module_instance does it).
void register_module(void (*reset)());

// Puts every module instance made so far back to its load values, in the order they were made
// (tests, between cases). The unit table is the run-time's own: rt::reset_units().
void reset_modules();

// The one instance of the module record M (a struct with a reset() member), made on first use and
// registered for reset_modules.
template <class M>
M& module_instance() {
  static M m;
  [[maybe_unused]] static const bool registered = (register_module([] { m.reset(); }), true);
  return m;
}

} // namespace rt
