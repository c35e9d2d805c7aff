// The vendor math library's queries, answered here: its maximum thread count is OpenBLAS's.
#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"

namespace dense {

// OpenBLAS is always linked (both builds); its count is what it will use inside one BLAS call.
int vendor_max_threads() { return openblas_get_num_threads(); }

} // namespace dense
