// Plots of the genomic library (plots.cpp): gnuplot started on a script file, on the screen when
// there is a display and into a PNG file beside the script's data file when there is none.
#pragma once
#include <string>
#include <vector>

namespace genomic {

// True when a graphical display is there to draw on (DISPLAY or WAYLAND_DISPLAY set and not empty).
bool display_available();

// The argument vector that draws a script. With a display: {"gnuplot", script}. Without one the
// terminal (pngcairo where gnuplot has it, else png) and the output "<data>.png" are set by a
// command before the script, so the script's own lines stay as they are.
std::vector<std::string> gnuplot_command(const std::string& script, const std::string& data, bool display);

// The name of the picture a script draws without a display: "<data>.png".
std::string plot_file_name(const std::string& data);

// Starts gnuplot on a script whose plot reads the file `data`, detached (no shell): the run goes on
// while the plot is drawn. Where several scripts plot one data file, `data` is a name of each
// script's own, so that each picture has its file. Without a display prints "Plot written to <data>.png". When gnuplot
// cannot be started prints one line saying the plot was not drawn and returns false; the run goes on.
bool start_gnuplot(const std::string& script, const std::string& data);

} // namespace genomic
