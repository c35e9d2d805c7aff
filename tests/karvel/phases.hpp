// Karvel inside a test: the set-up phases of a run, and a call made in a folder with standard
// input on the folder's file "answers" and the generator at its start.
#pragma once
#include <filesystem>
#include <functional>

#include "../../programs/karvel/karvel.hpp"
#include "../support/capture.hpp"
#include "runtime/modules.hpp"
#include "runtime/units.hpp"

namespace karveltest {

// The phases of a run up to the rounds.
inline void setup_phases() {
  karvel::start_run();
  karvel::read_data();
  karvel::prepare_chain();
  karvel::build_equations();
}

// f in the folder dir with the modules at their load values, unit 5 on its "answers"; what f
// wrote on standard output.
inline testsupport::captured in_folder(const std::filesystem::path& dir, const std::function<void()>& f) {
  testsupport::InDir in(dir);
  rt::reset_units();
  rt::reset_modules();
  rt::open(5, "answers", {rt::Status::old});
  testsupport::captured c = testsupport::capture_stdout(f);
  rt::reset_units();
  return c;
}

} // namespace karveltest
