// Input-file checks: line ends and TABs in a text file's first line, existence of a file.
#pragma once
#include <cstdint>
#include <string_view>

namespace common {

// Reads the first line of the open text file on unit and rewinds the unit. A carriage return in
// that line (also one right before its line feed) stops the run with the old-newline message, else
// a TAB with the TAB message; both are an empty line and two list-directed lines naming the file by
// the part of its name after the last "/". An empty file passes (its reader reports it).
void check_tab_newline(int unit);
// The same for the line ends alone: a file whose fields may be separated by TABs.
void check_newline(int unit);
// The check of check_tab_newline on line line_no of a file already open (a reader's later lines):
// the same stops, the file named with its line (file: "ped", line 4). A line without a carriage
// return or TAB costs one scan.
void check_line_tab_newline(std::string_view line, std::string_view file, std::int64_t line_no);

// Returns when a file of that name (trailing blanks ignored) exists and can be read, and makes it an
// input of the run (rt::protect_input). A missing file writes "Error in open "name" file not exist";
// a directory or an unreadable file stops with its own message; each is an input/output failure
// (exit status 2), the one helper every program checks its inputs with.
void check_file(std::string_view name);

} // namespace common
