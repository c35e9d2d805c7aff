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
// command, then each line of the script follows as a command of its own, its "pause" lines left
// out (the script file stays as it is); a script that cannot be read, or a line longer than an
// argument may be (100,000 characters), is given as the file instead, pause and all.
std::vector<std::string> gnuplot_command(const std::string& script, const std::string& data, bool display);

// The name of the picture a script draws without a display: "<data>.png".
std::string plot_file_name(const std::string& data);

// Starts gnuplot on a script whose plot reads the file `data` (no shell). On a display it runs
// detached: the run goes on while the plot is shown. Without one the run waits for gnuplot to draw
// "<data>.png" and end, then prints "Plot written to <data>.png", so that the picture exists when
// the run ends. Where several scripts plot one data file, `data` is a name of each script's own,
// so that each picture has its file. When gnuplot cannot be started, or ends without the picture or
// with a status other than 0, prints one line saying the plot was not drawn and returns false; the
// run goes on.
bool start_gnuplot(const std::string& script, const std::string& data);

} // namespace genomic
