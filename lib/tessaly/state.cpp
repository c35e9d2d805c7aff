// Tessaly solver state: reset, defaults, clear_factor and the set-one and get-one rules of the
// parameters.
#include "tessaly/state.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/process.hpp"
#include "tessaly/status.hpp"
#include "tessaly/tessaly.hpp"

namespace tessaly {

namespace {

// Keeps the solver's parameter record: it brings the record to its defaults, filters what callers
// may change and copies values out. The get and set entries initialise a never-initialised record
// before they check the 1-based number, so even a rejected call leaves an initialised state.
// Integer sets pass through one table of rules, which drops or replaces unsuitable values without
// an error status. The whole-array setter reuses the set-one entries in ascending parameter order.
bool valid_number(std::int32_t number) { return number >= 1 && number <= nparams; }

// Ordering methods that integer parameter 13 accepts: 0 to 5, 8, 9 and 11.
constexpr std::int64_t method_mask = 0xb3f;

// The set-one rule of integer parameter k (3 .. 37) for value v.
void apply_int_rule(solver_state& s, int k, std::int64_t v) {
  switch (k) {
    case ip_auto_panel:
      // Any non-zero value is stored as 1, so 5 and -1 both read back as 1; 0 leaves the entry
      // unchanged.
      if (v != 0) s.ip(k) = 1;
      return;
    case ip_inverse_threads:
      // A negative value is replaced by 0 here, not ignored: -3 overwrites an earlier 8 with 0.
      s.ip(k) = v > 0 ? v : 0;
      return;
    case ip_panel:
      if (v >= 1) {
        s.ip(k) = v;
      } else {
        // A value below 1 asks for the automatic choice: 0 stores 256 and raises parameter 3. This
        // also happens when a zero-filled array goes through set_all_params.
        s.ip(k) = 256;
        s.ip(ip_auto_panel) = 1;
      }
      return;
    case ip_diag_block:
    case ip_split:
    case ip_limC:
    case ip_blksz:
      if (v >= 2) s.ip(k) = v;
      return;
    case ip_method:
      // The range test must come before the shift, because shifting by a negative count or by 64
      // and more is undefined. For v = 9 the mask shifts to 5, whose low bit is 1, so 9 is stored;
      // for v = 6 it shifts to 0x2c, whose low bit is 0, so the old method stays.
      if (v >= 0 && v < 32 && ((method_mask >> v) & 1) != 0) s.ip(k) = v;
      return;
    case ip_logdet:
    case ip_pivot_test:
    case ip_spdopt:
    case ip_fact_algo:
    case ip_inv_algo:
    case ip_skip_load:
      if (v >= 0) s.ip(k) = v;
      return;
    case ip_factor_type:
      if (v == 1 || v == 2) s.ip(k) = v;
      return;
    case ip_mmd_delta:
      s.ip(k) = v;
      return;
    default:
      if (k >= ip_metis_options && k < ip_metis_options + 8 && v >= 2) s.ip(k) = v;
      return;  // 5 to 9 and 23 to 28 cannot be set
  }
}

// Keeps the value modulo 2^32: 4294967301 gives 5, and 2147483648 gives -2147483648.
std::int32_t low_32_bits(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

} // namespace

solver_state& state() { return module().solver_record; }

// Writes only the entries with a listed default and checks no lengths. Both callers therefore zero
// the entries first and make sure that the spans reach entries 90 and 12.
void store_default_parameters(std::span<std::int64_t> iparm, std::span<double> rparm) {
  auto ip = [&](int k, std::int64_t v) { iparm[k - 1] = v; };
  auto rp = [&](int k, double v) { rparm[k - 1] = v; };
  ip(ip_step, step_fresh);
  ip(ip_panel, 256);
  ip(ip_diag_block, 256);
  ip(ip_split, 2147483647);
  ip(ip_method, 1);
  ip(ip_pivot_test, 1);
  ip(ip_limC, 8192);
  ip(ip_blksz, 256);
  ip(ip_factor_type, 2);
  ip(ip_fact_algo, 2);
  ip(ip_inv_algo, 3);
  ip(ip_method_used, -1);
  ip(ip_axpy, 1);
  rp(rp_rel_tol, 1e-10);
  rp(rp_abs_tol, 1e-10);
  rp(rp_dense_factor, 1.0);
}

void set_default_parameters(std::int32_t n, std::span<std::int64_t> iparm, std::span<double> rparm) {
  if (iparm.size() < std::size_t(ip_axpy) || rparm.size() < std::size_t(rp_dense_factor))
    rt::stop("set_default_parameters: the parameter arrays are too short for the defaults");
  // Clipping keeps the fills inside the arrays: a negative n zeroes nothing, and n = 500 on a
  // 128-entry array zeroes 128 entries.
  const std::int64_t zi = std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(iparm.size()));
  const std::int64_t zr = std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(rparm.size()));
  std::fill(iparm.begin(), iparm.begin() + zi, 0);
  std::fill(rparm.begin(), rparm.begin() + zr, 0.0);
  // These entries have 0 as their default, which store_default_parameters does not write. Without
  // the two loops a small n, such as 0, would leave the caller's old contents in them.
  for (int k : {ip_constraints, ip_auto_panel, ip_inverse_threads, ip_logdet, ip_spdopt, ip_skip_load}) iparm[k - 1] = 0;
  for (int k = ip_mmd_delta; k < ip_metis_options + 8; ++k) iparm[k - 1] = 0;
  store_default_parameters(iparm, rparm);
}

// Discards any ordering, structure and factor along with the parameters. The zero fill must
// precede the defaults, or it would erase them.
void solver_state::reset() {
  ordering.clear();
  symbolic.clear();
  factor.clear();
  iparm.fill(0);
  rparm.fill(0.0);
  store_default_parameters({iparm.data(), std::size_t(nparams)}, {rparm.data(), std::size_t(nparams)});
  not_initialised = false;
}

void clear_factor(solver_state& s) {
  const std::int64_t lx = s.ip(ip_lx);
  if (s.step() < step_symbolic || lx <= 0) return;
  auto& sx2 = s.factor.sx2;
  // The smaller of the two lengths bounds the fill, as parameter 44 may exceed what sx2 has
  // allocated. The ordering and the symbolic record stay, so steps 30 and 40 fall back to 20
  // without a new analysis.
  std::fill(sx2.begin(), sx2.begin() + std::min(lx, sx2.size()), 0.0);
  s.ip(ip_step) = step_symbolic;
}

std::int32_t set_int_param(solver_state& s, std::int32_t number, const std::int32_t* value4,
                           const std::int64_t* value8) {
  s.ensure_initialised();
  if (value4 == nullptr && value8 == nullptr) return st_parameter;
  if (!valid_number(number)) return st_parameter;
  // Results and the step code lie outside 3 to 37, so a caller's array that carries them is
  // accepted without overwriting them.
  if (number < ip_auto_panel || number > ip_metis_options + 7) return st_ok;
  apply_int_rule(s, number, value8 != nullptr ? *value8 : *value4);
  return st_ok;
}

std::int32_t set_real_param(solver_state& s, std::int32_t number, double value) {
  s.ensure_initialised();
  if (!valid_number(number)) return st_parameter;
  // The comparison is false for NaN, so NaN is dropped together with negative values, while 0.0 is
  // accepted.
  if ((number == rp_rel_tol || number == rp_abs_tol || number == rp_dense_factor) && value >= 0.0)
    s.rp(number) = value;
  return st_ok;
}

// A null value pointer still initialises the state and checks the number, so the status alone can
// be queried.
std::int32_t get_int_param8(solver_state& s, std::int32_t number, std::int64_t* value) {
  s.ensure_initialised();
  if (!valid_number(number)) return st_parameter;
  if (value != nullptr) *value = s.ip(number);
  return st_ok;
}

std::int32_t get_int_param(solver_state& s, std::int32_t number, std::int32_t* value) {
  s.ensure_initialised();
  if (!valid_number(number)) return st_parameter;
  if (value != nullptr) *value = low_32_bits(s.ip(number));
  return st_ok;
}

std::int32_t get_real_param(solver_state& s, std::int32_t number, double* value) {
  s.ensure_initialised();
  if (!valid_number(number)) return st_parameter;
  if (value != nullptr) *value = s.rp(number);
  return st_ok;
}

// The 8-byte array is applied after the 4-byte one, and rparm2 after rparm, so the later array
// wins where its value passes the rule. With 3 and then 7 for parameter 13, the method stays 3
// because 7 is refused.
void set_all_params(solver_state& s, std::optional<std::span<const std::int32_t>> iparm4,
                    std::optional<std::span<const double>> rparm, std::optional<std::span<const std::int64_t>> iparm8,
                    std::optional<std::span<const double>> rparm2) {
  s.ensure_initialised();
  auto count = [](std::size_t size) { return static_cast<std::int32_t>(std::min<std::size_t>(size, nparams)); };
  if (iparm4)
    for (std::int32_t k = 1; k <= count(iparm4->size()); ++k) set_int_param(s, k, &(*iparm4)[k - 1], nullptr);
  if (rparm)
    for (std::int32_t k = 1; k <= count(rparm->size()); ++k) set_real_param(s, k, (*rparm)[k - 1]);
  if (iparm8)
    for (std::int32_t k = 1; k <= count(iparm8->size()); ++k) set_int_param(s, k, nullptr, &(*iparm8)[k - 1]);
  if (rparm2)
    for (std::int32_t k = 1; k <= count(rparm2->size()); ++k) set_real_param(s, k, (*rparm2)[k - 1]);
}

// Reads the record directly, since capping k at 128 leaves no number to reject. Elements beyond
// entry 128 of a longer array are not written.
void get_all_params(solver_state& s, std::optional<std::span<std::int32_t>> iparm4,
                    std::optional<std::span<double>> rparm, std::optional<std::span<std::int64_t>> iparm8) {
  s.ensure_initialised();
  auto count = [](std::size_t size) { return static_cast<std::int32_t>(std::min<std::size_t>(size, nparams)); };
  if (iparm4)
    for (std::int32_t k = 1; k <= count(iparm4->size()); ++k) (*iparm4)[k - 1] = low_32_bits(s.ip(k));
  if (rparm)
    for (std::int32_t k = 1; k <= count(rparm->size()); ++k) (*rparm)[k - 1] = s.rp(k);
  if (iparm8)
    for (std::int32_t k = 1; k <= count(iparm8->size()); ++k) (*iparm8)[k - 1] = s.ip(k);
}

} // namespace tessaly
