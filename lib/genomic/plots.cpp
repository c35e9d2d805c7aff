// Plots of the genomic library: gnuplot started on a script file, on the screen or into a PNG file.
#include "genomic/plots.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/units.hpp"
#include "runtime/spawn.hpp"

namespace genomic {

namespace {

// Characters an argument of a started program may hold (the kernel's limit is 128 KiB).
constexpr std::size_t longest_argument = 100000;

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
  // The script's lines one command each, without its pauses, which hold a window on a screen and
  // here would only hold the run; a line too long for one argument leaves gnuplot the file itself.
  std::vector<std::string> argv{"gnuplot", "-e", setup};
  std::ifstream in(script);
  if (!in) return {"gnuplot", "-e", setup, script};
  for (std::string line; std::getline(in, line);) {
    const std::size_t b = line.find_first_not_of(' ');
    if (b != std::string::npos && line.compare(b, 5, "pause") == 0) continue;
    if (line.size() > longest_argument) return {"gnuplot", "-e", setup, script};
    argv.push_back("-e");
    argv.push_back(std::move(line));
  }
  return argv;
}

bool start_gnuplot(const std::string& script, const std::string& data) {
  const bool display = display_available();
  if (display) {
    // On a screen the script runs as it stands, its pause included, while the run goes on.
    if (rt::spawn(gnuplot_command(script, data, true), false) != 0) {
      rt::print("Plot not drawn: gnuplot could not be started for", script);
      return false;
    }
    return true;
  }
  const int status = rt::spawn(gnuplot_command(script, data, false), true);
  if (status < 0) {
    rt::print("Plot not drawn: gnuplot could not be started for", script);
    return false;
  }
  std::error_code ec;
  if (status != 0 || !std::filesystem::is_regular_file(plot_file_name(data), ec)) {
    rt::print("Plot not drawn: gnuplot ended with status " + std::to_string(status) + " for", script);
    return false;
  }
  rt::print("Plot written to", plot_file_name(data));
  return true;
}

} // namespace genomic
