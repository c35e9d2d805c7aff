// The framed banner box that the command-line programs print at their start.
#pragma once
#include <initializer_list>
#include <string_view>

namespace common {

// Prints an empty line, then the lines in a box 55 characters wide: a frame line of dashes above
// and below, and each line as a blank, a vertical bar, the text centred in 52 columns (a longer
// text as it stands) and a vertical bar.
void print_banner_box(std::initializer_list<std::string_view> lines);

} // namespace common
