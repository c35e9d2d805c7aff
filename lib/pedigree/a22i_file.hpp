// The A22icomponents file (a22i_file.cpp): writer and reader of the saved A22-inverse components,
// binary and text.
#pragma once
#include <cstdint>
#include <string_view>

#include "pedigree/a22i_components.hpp"

namespace pedigree {

// Writes the components to the A22icomponents file (created or replaced) in the binary form (one
// record per item: the tag "A22ISP", omega, then for Ai11f, Ai21 and Ai22 a tag, the header n, m,
// nnz and the arrays ia, ja and a; the tag "iperm ", its count and iperm; the tag "A22iD ", its
// count and A22iD) or the text form (the same items one per line, integers "(i10)", reals
// "(f20.12)", an empty array one empty line). A real too wide for f20.12 (10^7 and more, -10^6 and
// less) is written "(es24.16)", which the reader takes back. omega is the factor the caller has
// already scaled the components by. Trailing blanks of file are not part of the name. Stops naming
// the block when an array holds fewer entries than its header announces.
void save_a22i_components(const a22i_components& c, std::string_view file, bool binary, double omega);

// Reads an A22icomponents file of the selected form into c: the three matrices and iperm are
// replaced (sorted flags clear), the diagonal goes into the first entries of c.A22iD, which the
// caller has allocated with ngen entries. omega is the current omega, only read: a file saved with
// another omega than 1 gets the note lines. A file whose first tag is "Sparse" has no omega item.
// nnon_cur (the non-genotyped animals of the run) becomes the file's count when the file was built
// from the reduced pedigree. Stops after its message on a missing file (input failure), a first tag
// other than "A22ISP" and "Sparse", counts that do not fit ngen and nnon_cur (a diagonal longer
// than ngen before any of it is stored), and row pointers, column indices or iperm that the solves
// could not index with (naming the block); a short file, a short record or a word that does not
// read as a number is an input failure naming the file.
void read_a22i_components(a22i_components& c, std::string_view file, bool binary, double omega,
                          std::int32_t ngen, std::int32_t& nnon_cur);

} // namespace pedigree
