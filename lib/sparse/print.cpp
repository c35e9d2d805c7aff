// Prints of the storage forms on standard output: full matrices row by row in F12.4 fields, and
// the element lists of the sparse forms.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "algebra.hpp"
#include "convert.hpp"
#include "internal.hpp"
#include "runtime/units.hpp"

namespace sparse {

namespace {

// Matches any option beginning with "int". A shorter string is handled too, because substr cuts
// the count to the length available.
bool element_list(std::optional<std::string_view> option) { return option && option->substr(0, 3) == "int"; }

// Shared by both compressed-row forms; k takes the width of the row pointers. Without the element
// list the matrix is expanded first, which needs n by n doubles.
template <class M>
void print_rows(const M& A, std::optional<std::string_view> option) {
  if (element_list(option)) {
    for (std::int32_t i = 1; i <= A.n; ++i)
      for (auto k = A.ia(i); k < A.ia(i + 1); ++k) rt::write(6, "(2i8,f12.4)", i, A.ja(k), A.a(k));
    return;
  }
  densem full;
  if constexpr (std::is_same_v<M, IJA>) densem_from_ija(full, A);
  else densem_from_ija8(full, A);
  print_densem(full);
}

} // namespace

// Writes one stored column per record, so the printed picture is the transpose of the array.
void print_real4_array(const rt::Matrix<float>& A) {
  for (std::int64_t j = 1; j <= A.cols(); ++j) {
    const std::vector<float> column(A.col(j), A.col(j) + A.rows());
    rt::write(6, "(20f8.2)", column);
  }
}

void print_densem(const densem& A) {
  // Elements of a row are not adjacent in the column-wise storage, so each row is gathered here
  // before writing. The max keeps a negative order from becoming a huge size.
  std::vector<double> row(static_cast<std::size_t>(std::max(A.n, 0)));
  for (std::int32_t i = 1; i <= A.n; ++i) {
    for (std::int32_t j = 1; j <= A.n; ++j) row[static_cast<std::size_t>(j - 1)] = A.x(i, j);
    rt::write(6, "(20f12.4)", row);
  }
}

void print_dense_symm(const dense_symm& A) {
  densem full;
  densem_from_dense_symm(full, A);
  print_densem(full);
}

// The element list comes in slot order, not sorted by row, and carries 18 decimals where the
// compressed-row list has 4.
void print_hashm(const sparse_hashm& A, std::optional<std::string_view> option) {
  if (element_list(option)) {
    internal::for_each_slot(A, [](std::int32_t i, std::int32_t j, double v) { rt::write(6, "(2i8,f30.18)", i, j, v); });
    return;
  }
  densem full;
  densem_from_hashm(full, A);
  print_densem(full);
}

void print_ija(const IJA& A, std::optional<std::string_view> option) { print_rows(A, option); }
void print_ija8(const IJA8& A, std::optional<std::string_view> option) { print_rows(A, option); }

} // namespace sparse
