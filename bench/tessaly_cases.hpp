// The matrices of the Tessaly benchmarks at full size, generated once a process, and (with
// SuiteSparse: define TESSALY_CASES_SUITESPARSE before including) their AMD order and CHOLMOD set
// up on them in that order: supernodal, the given permutation, no postorder.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "tessaly_data.hpp"
#include "varnex_data.hpp"

#ifdef TESSALY_CASES_SUITESPARSE
#include <amd.h>
#include <cholmod.h>
#endif

namespace tessbench {

// The pedigree inverse of 10^digits animals (7 or 6).
inline const vxbench::upper& pedigree(int digits) {
  if (digits == 7) {
    static const vxbench::upper large = vxbench::pedigree_inverse(10'000'000);
    return large;
  }
  static const vxbench::upper small = vxbench::pedigree_inverse(1'000'000);
  return small;
}

enum which_matrix { m_pedigree, m_grid3d, m_single_step, m_single_step_2e5 };
constexpr int matrices = 4;
inline const char* matrix_name(int w) {
  return w == m_pedigree ? "pedigree" : w == m_grid3d ? "grid3d" : w == m_single_step ? "single_step" : "single_step_2e5";
}
// The pedigree inverse of 10^6 animals, the 60^3 grid and the single-step matrices (10^6 animals,
// 10^4 genotyped; 2·10^5 animals, 5,000 genotyped).
inline const vxbench::upper& matrix(int w) {
  if (w == m_pedigree) return pedigree(6);
  if (w == m_single_step_2e5) {
    static const vxbench::upper small = single_step(200'000, 5'000);
    return small;
  }
  if (w == m_grid3d) {
    // 60^3: the factor of 100^3 in AMD's order takes 13.7 GB, twice that with CHOLMOD's beside it.
    static const vxbench::upper g = grid3d_laplacian(60);
    return g;
  }
  static const vxbench::upper ss = single_step(1'000'000, 10'000);
  return ss;
}

#ifdef TESSALY_CASES_SUITESPARSE
// AMD's order (1-based) of an upper triangle.
inline std::vector<std::int32_t> amd_order_of(const vxbench::upper& u) {
  std::vector<std::int32_t> ap(std::size_t(u.n) + 1), ai(std::size_t(u.nnz())), p(std::size_t(u.n));
  for (std::int32_t i = 0; i <= u.n; ++i) ap[std::size_t(i)] = u.ia[std::size_t(i)] - 1;
  for (std::int64_t k = 0; k < u.nnz(); ++k) ai[std::size_t(k)] = u.ja[std::size_t(k)] - 1;
  double info[AMD_INFO];
  amd_order(u.n, ap.data(), ai.data(), p.data(), nullptr, info);
  for (auto& v : p) ++v;
  return p;
}

// AMD's order of matrix(w), computed once.
inline const std::vector<std::int32_t>& amd_perm(int w) {
  static std::vector<std::int32_t> perms[matrices];
  auto& p = perms[w];
  if (p.empty()) p = amd_order_of(matrix(w));
  return p;
}

// CHOLMOD's view of the upper rows: the lower triangle by columns.
inline cholmod_sparse* cholmod_lower(const vxbench::upper& u, cholmod_common& c, bool values) {
  cholmod_sparse* A =
      cholmod_allocate_sparse(u.n, u.n, u.nnz(), 1, 1, -1, values ? CHOLMOD_REAL : CHOLMOD_PATTERN, &c);
  auto* ap = static_cast<int*>(A->p);
  auto* ai = static_cast<int*>(A->i);
  for (std::int32_t i = 0; i <= u.n; ++i) ap[i] = u.ia[std::size_t(i)] - 1;
  for (std::int64_t k = 0; k < u.nnz(); ++k) ai[k] = u.ja[std::size_t(k)] - 1;
  if (values) std::copy(u.a.begin(), u.a.end(), static_cast<double*>(A->x));
  return A;
}

// CHOLMOD on an upper triangle in a given order (1-based): supernodal, no postorder, A as
// cholmod_lower gives it (with or without values).
struct cholmod_given {
  cholmod_common c;
  cholmod_sparse* A = nullptr;
  std::vector<int> perm;  // 0-based
  cholmod_given(const vxbench::upper& u, std::span<const std::int32_t> perm_1based, bool values)
      : perm(perm_1based.begin(), perm_1based.end()) {
    for (auto& v : perm) --v;
    cholmod_start(&c);
    c.supernodal = CHOLMOD_SUPERNODAL;
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_GIVEN;
    c.postorder = 0;
    A = cholmod_lower(u, c, values);
  }
  cholmod_given(const cholmod_given&) = delete;
  cholmod_given& operator=(const cholmod_given&) = delete;
  ~cholmod_given() {
    cholmod_free_sparse(&A, &c);
    cholmod_finish(&c);
  }
  cholmod_factor* analyze() { return cholmod_analyze_p(A, perm.data(), nullptr, 0, &c); }
};
#endif

}  // namespace tessbench
