// Pedigree inverse by Henderson's rules from a renumbered pedigree file (animal, sire and
// unknown-parent-group types).
#include "pedigree/henderson.hpp"

#include <array>
#include <climits>
#include <string>
#include <vector>

#include "common/parfile.hpp"
#include "pedigree/internal.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pedigree {
namespace {

// Single-precision constants of the d rules, widened as the files print them.
constexpr double four_thirds = static_cast<double>(4.0f / 3.0f);
constexpr double sixteen_elevenths = static_cast<double>(16.0f / 11.0f);
constexpr double sixteen_fifteenths = static_cast<double>(16.0f / 15.0f);

// The defaults are the plain animal case, so the switch in henderson_ainv changes only what
// differs: a fourth integer for the unknown-parent types, or a second-parent weight of -1/4 for
// sires.
struct rule {
  int ints = 3;
  std::array<double, 3> w{1.0, -0.5, -0.5};
};

std::string record_of(int unit, std::int64_t record) {
  std::string t = "record ";
  t += std::to_string(record);
  t += " of \"";
  t += rt::name_of(unit);
  t += "\"";
  return t;
}

[[noreturn]] void bad_record(int unit, std::int64_t record, std::int32_t effect, const std::string& what) {
  std::string t = "Additive pedigree file for effect ";
  t += std::to_string(effect);
  t += ", ";
  t += record_of(unit, record);
  t += ": ";
  t += what;
  rt::write_line(6, t);
  rt::stop();
}

} // namespace

std::int32_t henderson_ainv(int unit, std::int32_t rnd_type, std::int32_t effect, sparse::sparse_hashm& ainv,
                            const henderson_check& check) {
  rule r;
  switch (rnd_type) {
  case common::rnd_add_animal: break;
  case common::rnd_add_an_upg:
  case common::rnd_add_an_upginb: r.ints = 4; break;
  case common::rnd_add_sire: r.w = {1.0, -0.5, -0.25}; break;
  default:
    rt::fail("henderson_ainv: random type", rnd_type, "is not an animal or sire type");
  }

  std::array<std::int32_t, 4> v{};
  // A view of the first r.ints elements of v, so each read refills v in place; with three integers
  // v[3] is neither read from the file nor used below.
  const std::span<std::int32_t> targets(v.data(), static_cast<std::size_t>(r.ints));
  std::vector<sparse::hash_add> block;
  // A record adds at most nine elements and the block is emptied once it holds 4000, so it peaks
  // at 3999 + 9 = 4008 and never outgrows this reservation.
  block.reserve(4096);
  std::int64_t count = 0;
  while (internal::read_pedigree_record(unit, targets, count + 1)) {
    ++count;
    const std::array<std::int32_t, 3> id{v[0], v[1], v[2]};
    // Runs before the range test below, so a caller that stops here reports the record in its own
    // words.
    if (check) check(std::span<const std::int32_t, 3>(id), count);
    for (int x = 0; x < 3; ++x)
      if (id[x] < 0 || id[x] > ainv.n) {
        std::string what = "identifier ";
        what += std::to_string(id[x]);
        what += " in column ";
        what += std::to_string(x + 1);
        what += " outside 0..";
        what += std::to_string(ainv.n);
        bad_record(unit, count, effect, what);
      }

    double d = 1.0;
    if (rnd_type == common::rnd_add_an_upg) {
      switch (v[3]) {
      case 1: d = 2.0; break;
      case 2: d = four_thirds; break;
      case 3: d = 1.0; break;
      case 4: d = 0.0; break;
      default: bad_record(unit, count, effect, "unknown-parent code " + std::to_string(v[3]) + " outside 1..4");
      }
    } else if (rnd_type == common::rnd_add_an_upginb) {
      // The code column holds d in thousandths: 2000 gives 2.0 and 1333 gives 1.333, divided in
      // single precision before widening.
      d = static_cast<double>(static_cast<float>(v[3]) / 1000.0f);
    } else {
      const bool first = id[1] != 0, second = id[2] != 0;
      // d is 1 / (1 - the sum of the squared weights of the known parents). For sires, both known
      // gives 1 / (1 - 1/4 - 1/16) = 16/11, and the second alone 1 / (1 - 1/16) = 16/15; for
      // animals, both give 1 / (1 - 1/4 - 1/4) = 2.
      if (rnd_type == common::rnd_add_sire)
        d = first && second ? sixteen_elevenths : first ? four_thirds : second ? sixteen_fifteenths : 1.0;
      else
        d = first && second ? 2.0 : first || second ? four_thirds : 1.0;
    }

    // The nine additions in their order; in upper storage add_hashm drops the lower orientation,
    // so it is not handed over.
    for (int x = 0; x < 3; ++x) {
      if (id[x] == 0) continue;
      const double dw = d * r.w[x];
      for (int y = 0; y < 3; ++y) {
        // Animal 7 with parents 3 and 0 has d = 4/3: 4/3 goes to (7,7), -2/3 to (3,7) and 1/3 to
        // (3,3); (7,3) also gets -2/3 unless storage is upper.
        if (id[y] == 0 || (ainv.storage == 'u' && id[y] < id[x])) continue;
        block.push_back({id[x], id[y], dw * r.w[y]});
      }
    }
    if (block.size() >= 4000) {
      sparse::add_hashm(block, ainv);
      block.clear();
    }
  }
  // Hands over the last partial block, which the test inside the loop leaves behind.
  if (!block.empty()) sparse::add_hashm(block, ainv);

  if (count > INT32_MAX) {
    rt::fail("Additive pedigree file for effect", effect, ": too many records", count);
  }
  const auto n = static_cast<std::int32_t>(count);
  rt::print(" read ", n, " additive pedigrees");
  if (n == 0) {
    rt::fail("Additive pedigree file for effect ", effect, " empty");
  }
  return n;
}

} // namespace pedigree
