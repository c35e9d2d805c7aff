// Tessaly approximate minimum degree: the 4- and 8-byte cores and their preparing entries.
#include "tessaly/amd.hpp"

#include "tessaly/amd_body.hpp"

namespace tessaly {

// Fixes the integer width of the shared elimination template and forwards to it at two levels: the
// cores run on lists and work arrays the caller has laid out, while the graph entries first build
// these from (xadj, adjncy) and then run the same body.
std::int32_t amd4(std::int32_t n, std::int32_t iwlen, std::span<std::int32_t> pe, std::int32_t& pfree,
                  std::span<std::int32_t> len, std::span<std::int32_t> iw, std::span<std::int32_t> nv,
                  std::span<std::int32_t> elen, std::span<std::int32_t> last, std::int32_t& ncmpa,
                  std::span<std::int32_t> degree, std::span<std::int32_t> head, std::span<std::int32_t> next,
                  std::span<std::int32_t> w) {
  // With the flag false the body takes n as the total weight and skips its dense-row branches, so
  // the empty first argument is never consulted.
  return detail::amd_body<std::int32_t, false>({}, n, iwlen, pe, pfree, len, iw, nv, elen, last, ncmpa, degree, head, next, w);
}

std::int64_t amd8(std::int64_t n, std::int64_t iwlen, std::span<std::int64_t> pe, std::int64_t& pfree,
                  std::span<std::int64_t> len, std::span<std::int64_t> iw, std::span<std::int64_t> nv,
                  std::span<std::int64_t> elen, std::span<std::int64_t> last, std::int64_t& ncmpa,
                  std::span<std::int64_t> degree, std::span<std::int64_t> head, std::span<std::int64_t> next,
                  std::span<std::int64_t> w) {
  return detail::amd_body<std::int64_t, false>({}, n, iwlen, pe, pfree, len, iw, nv, elen, last, ncmpa, degree, head, next, w);
}

// The body wants the first free position, one past the glen entries, hence glen + 1: n = 10, glen
// = 100 gives max(121, trunc(126.25)) = 126.
std::int64_t amd_iwlen(std::int64_t n, std::int64_t glen) { return detail::workspace_for<std::int64_t>(n, glen + 1); }

void order_amd4(std::int32_t n, std::span<std::int32_t> xadj, std::span<const std::int32_t> adjncy,
                std::span<std::int32_t> perm, std::span<std::int32_t> iperm) {
  // perm and iperm serve directly as the core's last and elen; n < 1 returns with both untouched.
  detail::amd_on_graph<std::int32_t>(n, xadj, adjncy, perm, iperm);
}

void order_amd8(std::int32_t n, std::span<std::int64_t> xadj, std::span<const std::int32_t> adjncy,
                std::span<std::int32_t> perm, std::span<std::int32_t> iperm) {
  // xadj already has the core's width and is used in place, but adjncy is widened into iw, and the
  // positions are computed in 8-byte arrays, then narrowed into perm and iperm.
  detail::amd_on_graph<std::int64_t>(n, xadj, adjncy, perm, iperm);
}

} // namespace tessaly
