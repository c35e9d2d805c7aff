// Tessaly file routines, internal: whether a file opens for reading or can be created, asked
// before a unit is opened, so that a routine that returns a status never meets the run-time's
// stop for a missing file or a folder.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

namespace tessaly::detail {

// True when name is a file that opens for reading (a folder does not).
inline bool readable_file(const std::string& name) {
  std::error_code ec;
  if (name.empty() || std::filesystem::is_directory(name, ec)) return false;
  std::FILE* f = std::fopen(name.c_str(), "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// True when name can be created or replaced: not a folder, in a folder that exists.
inline bool writable_place(const std::string& name) {
  std::error_code ec;
  if (name.empty() || std::filesystem::is_directory(name, ec)) return false;
  const std::filesystem::path folder = std::filesystem::path(name).parent_path();
  return folder.empty() || std::filesystem::is_directory(folder, ec);
}

} // namespace tessaly::detail
