// Lindrel's run: settings, the genomic set-up of the first animal-type effect, and the writers of
// the pedigree inverse and single-step inverse text files.
#include "lindrel.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "common/options.hpp"
#include "common/parfile.hpp"
#include "common/print_model.hpp"
#include "genomic/equations.hpp"
#include "genomic/option_reader.hpp"
#include "genomic/options.hpp"
#include "genomic/setup.hpp"
#include "genotypes/state.hpp"
#include "pedigree/arrays.hpp"
#include "pedigree/henderson.hpp"
#include "runtime/rt.hpp"
#include "runtime/text_writer.hpp"

namespace lindrel {

namespace {

// The random types of an animal or sire effect, which get the set-up and an A-inverse.
bool animal_type(std::int32_t t) { return t >= common::rnd_add_animal && t <= common::rnd_add_sire; }

void unimplemented(std::int32_t t) { rt::print("unimplemented random type", t); }

// Writes the occupied slots of the effect's table, one line each from line(out, row, column, value).
// The unit of all four files is 1000 + ped_unit.
template <class Line>
void write_slots(std::int32_t effect, const std::string& file, Line line) {
  const sparse::sparse_hashm& a = state().ainv_of(effect);
  const int unit = 1000 + state().ped_unit;
  rt::open(unit, file, {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::text_writer out(unit);
  const double* p = a.x.data();
  for (std::int64_t k = 0; k < a.size; ++k, p += 3) {
    if (p[0] == 0) continue;
    line(out, static_cast<std::int64_t>(p[0]), static_cast<std::int64_t>(p[1]), p[2]);
  }
  out.close();
  rt::close(unit);
}

// The set-up's dense matrices that no file of the run reads, released before the inverses are built
// (nothing after the files reads them): all of them when no H-file is asked for, else all but the
// genomic block's own (GimA22i with sameWeights, else Gi and A22i).
void release_setup_matrices(bool block) {
  const genomic::genomic_options& o = genomic::options();
  genomic::setup_state& s = genomic::setup_data();
  for (sparse::densem* m : {&s.A22, &s.GmA22, &s.Xeye, &s.Gpcg, &s.G}) sparse::reset_densem(*m);
  if (!block || !o.sameWeights) sparse::reset_densem(s.GimA22i);
  if (!block || o.sameWeights) {
    sparse::reset_densem(s.Gi);
    sparse::reset_densem(s.A22i);
  }
}

} // namespace

lindrel_state& state() { return rt::module_instance<lindrel_state>(); }

void lindrel_main() {
  lindrel_state& s = state();
  common::read_parfile();
  const common::parfile_model& m = common::parfile();
  rt::write_line(6, "");
  common::print_model("Lindrel 1.10");

  s.ainv.resize(static_cast<std::size_t>(m.neff));
  s.nped.allocate(m.neff, 1, 0);
  genomic::genomic_options& o = genomic::options();
  o.H_method = 0;
  o.GimA22i.make = true;

  const bool check = genomic::require_snp_file_option();
  genomic::register_genomic_options();
  if (check) common::check_options(common::valid_options().keys);
  genomic::read_genomic_options("Lindrel");

  bool first = true;
  for (std::int32_t e = 1; e <= m.neff; ++e) {
    const std::int32_t t = m.rnd_type(e);
    if (t == common::rnd_fixed || t == common::rnd_diagonal || t == common::rnd_par_domin ||
        t == common::rnd_add_an_usym)
      continue;
    if (!animal_type(t)) {
      unimplemented(t);
      continue;
    }
    if (!first) continue;
    s.ped_unit = common::rnd_file_unit0 + e;
    genomic::setup_genomic(e, s.ped_unit);
    first = false;
  }

  if (o.saveHinv || o.saveHinvOrig || o.saveAinv || o.saveAinvOrig) write_ainv_hinv();
}

void write_ainv_hinv() {
  lindrel_state& s = state();
  const common::parfile_model& m = common::parfile();
  const genomic::genomic_options& o = genomic::options();
  const bool hinv = o.saveHinv || o.saveHinvOrig;
  release_setup_matrices(hinv && o.H_method == 3);
  bool first = true;
  for (std::int32_t e = 1; e <= m.neff; ++e) {
    const std::int32_t t = m.rnd_type(e);
    if (t == common::rnd_fixed || t == common::rnd_diagonal ||
        (t >= common::rnd_par_domin && t <= common::rnd_user_file_inv))
      continue;
    if (!animal_type(t)) {
      unimplemented(t);
      continue;
    }
    s.ped_unit = common::rnd_file_unit0 + e;
    make_ainv(t, e);
    if (o.saveAinv) write_ids_matrix(e, "Ainv.txt");
    if (o.saveAinvOrig) write_orig_ids_matrix(e, "AinvOrig.txt");
    if (o.H_method == 3 && first) {
      // Without an H-file no block is built; its line is printed all the same. The block's own
      // matrices go once it is added.
      if (hinv) {
        const auto& genId = genotypes::state().genId;
        genomic::add_genomic_block(o, genomic::setup_data(), {genId.data(), static_cast<std::size_t>(genId.size())},
                                   s.ainv_of(e));
      } else {
        genomic::genomic_block_line(o);
      }
      release_setup_matrices(false);
      if (o.saveHinv) write_ids_matrix(e, "Hinv.txt");
      if (o.saveHinvOrig) write_orig_ids_matrix(e, "HinvOrig.txt");
      first = false;
    }
  }
}

void make_ainv(std::int32_t rnd_type, std::int32_t effect) {
  lindrel_state& s = state();
  sparse::sparse_hashm& a = s.ainv_of(effect);
  sparse::init_hashm(a, common::parfile().nlev(effect), "u");
  s.nped(effect) = 0;
  rt::rewind(s.ped_unit);
  s.nped(effect) = pedigree::henderson_ainv(s.ped_unit, rnd_type, effect, a);
}

void write_ids_matrix(std::int32_t effect, const std::string& file) {
  write_slots(effect, file, [](rt::text_writer& out, std::int64_t i, std::int64_t j, double v) {
    rt::put_i(out, i, 8);
    rt::put_i(out, j, 8);
    rt::put_f(out, v, 30, 18);
    out.end_line();
  });
}

void write_orig_ids_matrix(std::int32_t effect, const std::string& file) {
  const rt::Array<std::string>& ids = pedigree::ped_arrays().OrigID;
  const std::int64_t last = ids.size() > 0 ? ids.ub() : -1;
  auto put_id = [&](rt::text_writer& out, std::int64_t i) {
    if (i <= last && i >= ids.lb()) {
      std::string_view t = ids(i);
      const std::size_t e = t.find_last_not_of(' ');
      out.append(t.substr(0, e == std::string_view::npos ? 0 : e + 1));
    } else {
      out.append("upg_");
      rt::put_i(out, i - last, 0);
    }
    out.push_back(' ');
  };
  write_slots(effect, file, [&](rt::text_writer& out, std::int64_t i, std::int64_t j, double v) {
    put_id(out, i);
    put_id(out, j);
    rt::put_f(out, v, 30, 18);
    out.end_line();
  });
}

} // namespace lindrel
