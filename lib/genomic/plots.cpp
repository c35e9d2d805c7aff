// Plots of the genomic library: gnuplot started on a script file, on the screen or into a PNG file.
#include "genomic/plots.hpp"

#include <cstdlib>

#include "runtime/units.hpp"
#include "runtime/spawn.hpp"

namespace genomic {

namespace {

bool set_and_not_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// A file name between apostrophes for a gnuplot command: each apostrophe doubled.
std::string quoted(const std::string& name) {
  std::string s = "'";
  for (char c : name) {
    if (c == '\'') s += '\'';
    s += c;
  }
  s += '\'';
  return s;
}

} // namespace

bool display_available() { return set_and_not_empty("DISPLAY") || set_and_not_empty("WAYLAND_DISPLAY"); }

std::string plot_file_name(const std::string& data) { return data + ".png"; }

std::vector<std::string> gnuplot_command(const std::string& script, const std::string& data, bool display) {
  if (display) return {"gnuplot", script};
  // GPVAL_TERMINALS lists the terminals this gnuplot was built with.
  std::string setup = "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) { set terminal pngcairo } "
                      "else { set terminal png }; set output ";
  setup.append(quoted(plot_file_name(data)));
  return {"gnuplot", "-e", setup, script};
}

bool start_gnuplot(const std::string& script, const std::string& data) {
  const bool display = display_available();
  if (rt::spawn(gnuplot_command(script, data, display), false) != 0) {
    rt::print("Plot not drawn: gnuplot could not be started for", script);
    return false;
  }
  if (!display) rt::print("Plot written to", plot_file_name(data));
  return true;
}

} // namespace genomic
