// APY files: opening an output file and the extents of the blocks.
#include "genomic/apy/files_internal.hpp"

#include "common/lines.hpp"
#include "runtime/units.hpp"

namespace genomic::apy_files {

std::string file_name(std::string_view file) { return std::string(common::trim_right(file)); }

int open_for_write(const std::string& name, bool binary) {
  const int u = rt::free_unit();
  rt::OpenSpec how;
  how.status = rt::Status::replace;
  how.form = binary ? rt::Form::unformatted : rt::Form::formatted;
  how.action = rt::Action::write;
  rt::open(u, name, how);
  return u;
}

void close_quietly(int unit) {
  // Nothing may escape here: with_unit calls this inside its handler, and a second exception
  // leaving it would replace the one about to be rethrown.
  try {
    rt::close(unit);
  } catch (...) {
  }
}

bool blocks_have_extents(const apy& a) {
  const idx np = a.np, ny = a.ny;
  // With np = 0 only emptiness counts, not the reported extents; np = 0 and ny = 5 likewise ask
  // just for an empty Gpy.
  const bool pp = np == 0 ? a.Gpp.empty() : a.Gpp.rows() == np && a.Gpp.cols() == np;
  const bool py = np == 0 || ny == 0 ? a.Gpy.empty() : a.Gpy.rows() == np && a.Gpy.cols() == ny;
  return pp && py && a.Gyy.size() == ny;
}

} // namespace genomic::apy_files
