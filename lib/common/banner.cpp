// The framed banner box of the command-line programs.
#include "banner.hpp"

#include <string>

#include "runtime/units.hpp"

namespace common {

namespace {

constexpr std::size_t box_width = 52;

std::string box_line(std::string_view text) {
  std::string line = " |";
  // An odd spare column goes to the right: a 5-character text gets 23 blanks before it and 24
  // after. A text of 52 characters or more gets no blanks, and past 52 it pushes the closing bar
  // outward.
  const std::size_t left = text.size() < box_width ? (box_width - text.size()) / 2 : 0;
  line.append(left, ' ');
  line += text;
  if (line.size() < 2 + box_width) line.append(2 + box_width - line.size(), ' ');
  line += '|';
  return line;
}

} // namespace

void print_banner_box(std::initializer_list<std::string_view> lines) {
  const std::string frame = "  " + std::string(box_width, '-') + " ";
  rt::write_line(6, "");
  rt::write_line(6, frame);
  for (std::string_view l : lines) rt::write_line(6, box_line(l));
  rt::write_line(6, frame);
}

} // namespace common
