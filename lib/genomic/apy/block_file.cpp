// APY block file: writer and reader of the binary and text forms, the tau note and the fingerprint
// of the cross-reference that ties a file to the animals it was written for.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "genomic/apy/apy_blocks.hpp"
#include "genomic/apy/files_internal.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"

namespace genomic {
namespace {

// Saving and reading each choose a record class for the binary or the text form and pass it to one
// template, so both forms keep the same sequence: header, Gpy by columns, the lower triangle of
// Gpp by columns, Gyy, then an optional fingerprint. Nothing in the file gives positions, so
// write_blocks and read_blocks must change together. Reading fills the blocks of an existing
// record in place; np, ny and the arrays must be set up beforehand, and the file is checked
// against them.
static_assert(std::endian::native == std::endian::little, "the block file holds little-endian numbers");

using apy_files::idx;
// Tags are compared with their trailing blanks, so a shorter name such as Gpy is padded to this
// length wherever it is written or tested.
constexpr std::size_t tag_len = 6;
constexpr std::string_view xref_tag = "XrefID";
// Values on one line of a text record.
constexpr idx text_values_a_line = 8;

// 64-bit FNV-1a hash of n bytes, continued from h.
std::uint64_t fnv1a(std::uint64_t h, const void* p, std::size_t n) {
  // Chained calls give the same hash as one call over the joined bytes, which lets the fingerprint
  // be built field by field. The product wraps modulo 2^64 by design of the hash.
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    h ^= b[i];
    h *= 1099511628211ull;
  }
  return h;
}

// When this is false, no fingerprint is written, and one found in a file is not compared.
bool has_partition(const apy& a) { return a.nGen >= 1 && a.is_proven.size() == a.nGen; }

// ---------------------------------------------------------------------------------------------------
// Writing

// The records of the file go through one of these two.
class binary_blocks {
public:
  explicit binary_blocks(int unit) : unit_(unit) {}
  void tag(std::string_view t) { rt::write_record(unit_, std::as_bytes(std::span(t.data(), t.size()))); }
  // The record is 4 + 4 + 8 = 16 bytes without padding; binary_reader::header picks the fields up
  // at offsets 0, 4 and 8.
  void header(std::int32_t np, std::int32_t ny, double tau) { rt::RecordOut().add(np).add(ny).add(tau).write(unit_); }
  void values(const double* x, idx n) {
    rt::write_record(unit_, std::as_bytes(std::span(x, static_cast<std::size_t>(n))));
  }
  void fingerprint(std::uint64_t f) { rt::RecordOut().add(f).write(unit_); }
  void finish() {}

private:
  int unit_;
};

class text_blocks {
public:
  explicit text_blocks(int unit) : out_(unit) {}
  void tag(std::string_view t) {
    out_ += t;
    out_ += '\n';
  }
  void header(std::int32_t np, std::int32_t ny, double tau) { out_ += rt::list(np, ny, tau); }
  // The shortest decimal form that reads back to the same double.
  void values(const double* x, idx n) {
    for (idx k = 0; k < n; ++k) {
      // The separator goes before a value, so no line ends in a blank: with n = 10 the break comes
      // at k = 8, giving lines of 8 and 2 values.
      if (k > 0) out_ += (k % text_values_a_line == 0) ? '\n' : ' ';
      char* s = out_.room(32);
      // The shortest form of a double takes at most 24 characters, so 32 are enough and the error
      // code needs no test.
      out_.advance(static_cast<std::size_t>(std::to_chars(s, s + 32, x[k]).ptr - s));
      out_.flush_if_full();
    }
    out_ += '\n';
  }
  // Written as a signed number, so a hash of 2^63 or more appears negative (2^64 - 1 as -1); the
  // reader's cast back restores the same 64 bits.
  void fingerprint(std::uint64_t f) { out_ += rt::list(static_cast<std::int64_t>(f)); }
  void finish() { out_.close(); }

private:
  rt::text_writer out_;
};

template <class Out>
void write_blocks(Out& out, const apy& a, double tau, std::span<const std::int32_t> ids) {
  apy_files::check_extents(a);
  const idx np = a.np, ny = a.ny;
  out.tag("APYGI ");
  out.header(a.np, a.ny, tau);
  out.tag("Gpy   ");
  for (idx j = 1; j <= ny; ++j) out.values(a.Gpy.col(j), np);
  out.tag("Gpp   ");
  // Column i starts at its diagonal element, so for np = 3 the records hold 3, 2 and 1 values. The
  // elements above the diagonal may be invalid after the inversion and stay out of the file.
  for (idx i = 1; i <= np; ++i) out.values(a.Gpp.col(i) + (i - 1), np - i + 1);
  out.tag("Gyy   ");
  out.values(a.Gyy.data(), ny);
  if (has_partition(a)) {
    out.tag(xref_tag);
    out.fingerprint(apy_xref_fingerprint(a, ids));
  }
  out.finish();
}

// ---------------------------------------------------------------------------------------------------
// Reading

[[noreturn]] void invalid_content() { rt::fail("ERROR: readApyGblocks() invalid file content"); }

// A read that fails: the message, then the input/output stop naming the file.
[[noreturn]] void unreadable(const std::string& name) {
  rt::print("ERROR: readApyGblocks() invalid file content");
  rt::io_fail("readApyGblocks: end of file, short record or unreadable number in file: " + name);
}

[[noreturn]] void incompatible() { rt::fail("ERROR: readApyGblocks() file content incompatible with XrefID"); }

class binary_reader {
public:
  binary_reader(int unit, std::string name) : unit_(unit), name_(std::move(name)) {}
  // Next record; false at the end of the file (only where the caller allows it).
  bool next(bool end_allowed = false) {
    const rt::ReadStatus s = rt::read_record(unit_, rec_);
    if (s == rt::ReadStatus::end && end_allowed) return false;
    if (s != rt::ReadStatus::ok) unreadable(name_);
    return true;
  }
  // The first 6 bytes of a tag record (fewer when the record is shorter).
  std::string tag() {
    next();
    return tag_of_record();
  }
  // Kept apart from tag() so that fingerprint() can test a record it has already read. A record
  // under 6 bytes gives a short string, which matches no tag.
  std::string tag_of_record() const {
    return std::string(reinterpret_cast<const char*>(rec_.data()), std::min(rec_.size(), tag_len));
  }
  void header(std::int32_t& np, std::int32_t& ny, double& tau) {
    next();
    if (rec_.size() < 16) unreadable(name_);
    std::memcpy(&np, rec_.data(), 4);
    std::memcpy(&ny, rec_.data() + 4, 4);
    std::memcpy(&tau, rec_.data() + 8, 8);
  }
  // n values into x; a longer record's surplus is ignored.
  void values(double* x, idx n) {
    next();
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(double);
    if (rec_.size() < bytes) unreadable(name_);
    // An empty block may have no storage, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (bytes > 0) std::memcpy(x, rec_.data(), bytes);
  }
  // After Gyy: the fingerprint when the file carries one. Anything else there is not read.
  bool fingerprint(std::uint64_t& f) {
    // This read bypasses next() because the end of the file is a normal outcome here. Once the tag
    // has matched, a missing or short value is fatal.
    if (rt::read_record(unit_, rec_) != rt::ReadStatus::ok || tag_of_record() != xref_tag) return false;
    next();
    if (rec_.size() < sizeof f) unreadable(name_);
    std::memcpy(&f, rec_.data(), sizeof f);
    return true;
  }

private:
  int unit_;
  std::string name_;
  std::vector<std::byte> rec_;
};

class text_reader {
public:
  text_reader(int unit, std::string name) : unit_(unit), name_(std::move(name)) {}
  // The first word of the next line, cut or padded to 6 characters.
  std::string tag() {
    std::string_view line;
    if (rt::read_line_view(unit_, line) != rt::ReadStatus::ok) unreadable(name_);
    return tag_of(line);
  }
  void header(std::int32_t& np, std::int32_t& ny, double& tau) {
    if (rt::read_free(unit_, np, ny, tau) != rt::ReadStatus::ok) unreadable(name_);
  }
  void values(double* x, idx n) {
    std::span<double> v(x, static_cast<std::size_t>(n));
    if (rt::read_free(unit_, v) != rt::ReadStatus::ok) unreadable(name_);
  }
  bool fingerprint(std::uint64_t& f) {
    std::string_view line;
    if (rt::read_line_view(unit_, line) != rt::ReadStatus::ok || tag_of(line) != xref_tag) return false;
    std::int64_t v = 0;
    if (rt::read_free(unit_, v) != rt::ReadStatus::ok) unreadable(name_);
    f = static_cast<std::uint64_t>(v);
    return true;
  }

private:
  // Only blanks separate words. A line "  Gpy x" gives "Gpy" plus three blanks, a longer word is
  // cut to 6 characters, and a blank line gives six blanks, which match no tag.
  static std::string tag_of(std::string_view line) {
    const std::size_t b = line.find_first_not_of(' ');
    std::string w;
    if (b != std::string_view::npos) {
      const std::size_t e = line.find(' ', b);
      w = std::string(line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    }
    w.resize(tag_len, ' ');
    return w;
  }
  int unit_;
  std::string name_;
};

// Only prints: the blocks are not rescaled here. With 0.5 in the file and 2 in the parameter file,
// the last line shows the product, 1.0.
void tau_note(double file_tau, double tau) {
  if (file_tau == 1.0) return;
  rt::write_line(6, "");
  rt::write(6, "(a,f8.4,a)", " * NOTE: Tau was already applied to the Apy G-inverse on saving this file: (tau=",
            file_tau, ")");
  if (tau == 1.0) return;
  rt::write(6, "(a,f8.4,a)", " *       but tau is also specified in the current parameter file: (tau=", tau, ")");
  rt::write(6, "(a,f8.4,a)", " *       so the final tau should be ", file_tau * tau, ".");
}

template <class In>
void read_blocks(In& in, apy& a, double tau, std::span<const std::int32_t> ids) {
  if (in.tag() != "APYGI ") invalid_content();
  std::int32_t np = 0, ny = 0;
  double file_tau = 0;
  in.header(np, ny, file_tau);
  // These sizes set the length of every later read into the arrays, so they must agree before any
  // value is stored.
  if (np != a.np || ny != a.ny) incompatible();
  if (!apy_files::blocks_have_extents(a)) rt::fail("ERROR: readApyGblocks() Gpp,Gpy,Gyy not allocated");
  tau_note(file_tau, tau);
  if (in.tag() != "Gpy   ") invalid_content();
  for (idx j = 1; j <= ny; ++j) in.values(a.Gpy.col(j), np);
  if (in.tag() != "Gpp   ") invalid_content();
  // Mirrors the writer's column lengths; the strict upper triangle of Gpp keeps whatever it held
  // before.
  for (idx i = 1; i <= np; ++i) in.values(a.Gpp.col(i) + (i - 1), np - i + 1);
  if (in.tag() != "Gyy   ") invalid_content();
  in.values(a.Gyy.data(), ny);
  std::uint64_t f = 0;
  // The blocks are already overwritten at this point, so a mismatch has to stop the run. Without a
  // fingerprint in the file or a partition in the record, only np and ny tie the two together.
  if (in.fingerprint(f) && has_partition(a) && f != apy_xref_fingerprint(a, ids)) incompatible();
}

rt::OpenSpec read_spec(bool binary) {
  rt::OpenSpec how;
  how.status = rt::Status::old;
  how.form = binary ? rt::Form::unformatted : rt::Form::formatted;
  how.action = rt::Action::read;
  return how;
}

} // namespace

// Hashes the number of animals, then an identifier and a core flag for each line in file order, so
// reordering animals or moving one between the groups changes the result.
std::uint64_t apy_xref_fingerprint(const apy& a, std::span<const std::int32_t> ids) {
  RT_CHECK_INDEX("cross-reference identifiers", static_cast<idx>(ids.size()), ids.empty() ? 0 : a.nGen, a.nGen);
  std::uint64_t h = 14695981039346656037ull;
  // The width of each hashed field is part of the file format: a different integer type here would
  // make existing fingerprints mismatch.
  const std::int64_t n = a.nGen;
  h = fnv1a(h, &n, sizeof n);
  for (idx i = 1; i <= n; ++i) {
    // Without identifiers each animal counts as 0, leaving only the count and the core pattern.
    // Saving and reading must therefore both pass identifiers or both omit them.
    const std::int32_t id = ids.empty() ? 0 : ids[static_cast<std::size_t>(i - 1)];
    // Reduced to 0 or 1, so any nonzero mark hashes alike.
    const unsigned char core = a.is_proven(i) != 0;
    h = fnv1a(h, &id, sizeof id);
    h = fnv1a(h, &core, 1);
  }
  return h;
}

void save_apy_gi_blocks(const apy& a, std::string_view file, bool binary, std::string_view /*format*/, double tau,
                        std::span<const std::int32_t> ids) {
  rt::write_line(6, binary ? " Saved as binary unformatted" : " Saved as text format");
  const std::string name = apy_files::file_name(file);
  const int u = apy_files::open_for_write(name, binary);
  // The writer lives inside the callback, so write_blocks has called finish(), which closes the
  // text buffer, before with_unit is done with the unit.
  apy_files::with_unit(u, [&] {
    if (binary) {
      binary_blocks out(u);
      write_blocks(out, a, tau, ids);
    } else {
      text_blocks out(u);
      write_blocks(out, a, tau, ids);
    }
  });
}

void readApyGblocks(apy& a, std::string_view file, bool binary, double tau, std::span<const std::int32_t> ids) {
  const std::string name = apy_files::file_name(file);
  // The binary form is tested first to give its own message; a text file that does not exist is
  // left to rt::open, which asks for an existing file.
  if (binary && ::access(name.c_str(), R_OK) != 0) {
    rt::print("ERROR: readApyGblocks() fild not found.");
    rt::io_fail("readApyGblocks: cannot open file: " + name);
  }
  const int u = rt::free_unit();
  rt::open(u, name, read_spec(binary));
  apy_files::with_unit(u, [&] {
    if (binary) {
      binary_reader in(u, name);
      read_blocks(in, a, tau, ids);
    } else {
      text_reader in(u, name);
      read_blocks(in, a, tau, ids);
    }
  });
}

} // namespace genomic
