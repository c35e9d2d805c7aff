// The vendor math library's queries, answered here: its maximum thread count is OpenBLAS's.
#include <omp.h>

#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"

namespace dense {

// OpenBLAS is always linked (both builds); its count is what it will use inside one BLAS call. Its
// OpenMP build takes OpenMP's count at each call (its own stays at the last call's, which the
// wrappers' thread setting lowers for that call alone); the single-threaded build answers 1.
int vendor_max_threads() { return DENSE_VENDOR ? omp_get_max_threads() : openblas_get_num_threads(); }

} // namespace dense
