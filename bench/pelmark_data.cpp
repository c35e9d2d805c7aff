// Data of the Pelmark benchmark: an identifier pedigree, SNP files of its last animals and, for the
// outside reference, the same genotypes of the first of them as a text .ped with its .map.
//
//   pelmark_data --out DIR [--animals N] [--genotyped G] [--snps S] [--plink P] [--seed X]
//
// Writes in DIR: ped.txt (N animals: identifier, sire, dam, year of birth; parents drawn among the
// animals of the generation before), snp.txt (the last G animals, one digit per SNP: 0, 1, 2, about
// 1 % missing as 5), snp_100.txt (its first 100 records), snp_plink.txt (its first P records) with
// ped_plink.txt (those P animals alone, as founders), and genotypes.ped / genotypes.map (the P
// records: alleles A and G, 0 0 missing). Codes are drawn
// independently; the files are for reading speed, not for parentage.
//
//   pelmark_data --out DIR --families N [--sires K] [--snps S] [--seed X]
//
// Writes the data of the parentage check instead: N genotyped animals in generations of N/10, sires
// from the first half (with --sires the first K) and dams from the second half of the generation before; founders' codes drawn,
// the others' dropped from their parents (1 in 2000 codes an error, 1 in 128 missing). Files:
// fam_ped.txt (with parents), fam_founders.txt (the same animals without parents), fam_snp.txt, and
// the plink binary fileset fam.bed / fam.bim / fam.fam (SNP-major, parents and sexes in the .fam).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct params {
  std::string out = ".";
  std::int64_t animals = 1000000, genotyped = 100000, snps = 50000, plink = 20000;
  std::uint64_t seed = 7;
  std::int64_t families = 0, sires = 0;
};

std::uint64_t next(std::uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

std::string id_of(std::int64_t i) {
  char b[32];
  std::snprintf(b, sizeof b, "HOL%010lld", static_cast<long long>(i));
  return b;
}

// A file written through a large buffer.
class out_file {
public:
  explicit out_file(const std::filesystem::path& p) : f_(std::fopen(p.c_str(), "wb")) {
    if (!f_) {
      std::fprintf(stderr, "cannot write %s\n", p.c_str());
      std::exit(1);
    }
    buf_.reserve(cap);
  }
  ~out_file() {
    flush();
    std::fclose(f_);
  }
  void put(const char* p, std::size_t n) {
    if (buf_.size() + n > cap) flush();
    buf_.append(p, n);
  }
  void put(const std::string& s) { put(s.data(), s.size()); }
  void flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) {
      std::fprintf(stderr, "write failed\n");
      std::exit(1);
    }
    buf_.clear();
  }

private:
  static constexpr std::size_t cap = std::size_t(16) << 20;
  std::FILE* f_;
  std::string buf_;
};

// The families of the parentage check (see the head of the file).
void write_families(const std::filesystem::path& dir, std::int64_t n, std::int64_t k, std::int64_t m, std::uint64_t& s) {
  const std::int64_t gen = std::max<std::int64_t>(n / 10, 2), half = gen / 2;
  const std::int64_t sires = k > 0 ? std::min(k, half) : half;  // sires drawn per generation
  const std::int64_t bytes = (m + 3) / 4;  // codes of an animal, 2 bits each: 0, 1, 2, 3 missing
  std::vector<std::uint8_t> codes(static_cast<std::size_t>(n * bytes), 0);
  auto get = [&](std::int64_t i, std::int64_t j) {
    return (codes[static_cast<std::size_t>(i * bytes + j / 4)] >> (2 * (j % 4))) & 3;
  };
  std::vector<std::int64_t> sire(static_cast<std::size_t>(n), -1), dam(static_cast<std::size_t>(n), -1);
  {
    out_file ped(dir / "fam_ped.txt"), founders(dir / "fam_founders.txt"), snp(dir / "fam_snp.txt"), fam(dir / "fam.fam");
    std::string line(static_cast<std::size_t>(m), '0');
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t g = i / gen;
      if (g > 0) {
        const std::int64_t lo = (g - 1) * gen;
        sire[static_cast<std::size_t>(i)] = lo + static_cast<std::int64_t>(next(s) % static_cast<std::uint64_t>(sires));
        dam[static_cast<std::size_t>(i)] = lo + half + static_cast<std::int64_t>(next(s) % static_cast<std::uint64_t>(gen - half));
      }
      const std::int64_t si = sire[static_cast<std::size_t>(i)], di = dam[static_cast<std::size_t>(i)];
      std::uint64_t r = 0;
      int left = 0;
      auto bits = [&](int k) {
        if (left < k) r = next(s), left = 64;
        const auto v = static_cast<unsigned>(r & ((1u << k) - 1));
        r >>= k, left -= k;
        return v;
      };
      std::uint8_t* row = codes.data() + i * bytes;
      for (std::int64_t j = 0; j < m; ++j) {
        unsigned c;
        if (si < 0) {
          c = bits(8) % 3;
        } else {
          auto allele = [&](std::int64_t p) {
            const unsigned x = get(p, j);
            return x == 0 ? 0u : x == 2 ? 1u : bits(1);
          };
          c = allele(si) + allele(di);
        }
        const unsigned e = bits(16);
        if (e < 33) c = e % 3;            // about 1 in 2000: an error
        else if (e < 33 + 512) c = 3;     // 1 in 128: missing
        row[j / 4] = static_cast<std::uint8_t>(row[j / 4] | c << (2 * (j % 4)));
        line[static_cast<std::size_t>(j)] = c == 3 ? '5' : static_cast<char>('0' + c);
      }
      std::string head = id_of(i + 1);
      const std::string sid = si < 0 ? "0" : id_of(si + 1), did = di < 0 ? "0" : id_of(di + 1);
      const std::string yob = std::to_string(1990 + 3 * g);
      ped.put(head + ' ' + sid + ' ' + did + ' ' + yob + '\n');
      founders.put(head + " 0 0 " + yob + '\n');
      const int sex = g + 1 < (n - 1) / gen + 1 ? (i % gen < half ? 1 : 2) : 0;
      fam.put("F " + head + ' ' + sid + ' ' + did + ' ' + std::to_string(sex) + " -9\n");
      head.resize(20, ' ');
      snp.put(head + ' ' + line + '\n');
    }
  }
  out_file bim(dir / "fam.bim"), bed(dir / "fam.bed");
  for (std::int64_t j = 1; j <= m; ++j) bim.put("1 snp" + std::to_string(j) + " 0 " + std::to_string(1000 * j) + " A G\n");
  bed.put("\x6c\x1b\x01", 3);
  // SNP-major: 64 SNPs at a time, each animal's 16 bytes of them read once.
  const std::uint8_t plink_code[4] = {0, 2, 3, 1};  // hom. first allele, het., hom. second, missing
  const std::int64_t per_snp = (n + 3) / 4;
  std::vector<std::string> out(64, std::string(static_cast<std::size_t>(per_snp), '\0'));
  for (std::int64_t j0 = 0; j0 < m; j0 += 64) {
    const std::int64_t nj = std::min<std::int64_t>(64, m - j0);
    for (auto& o : out) std::fill(o.begin(), o.end(), '\0');
    for (std::int64_t i = 0; i < n; ++i)
      for (std::int64_t k = 0; k < nj; ++k) {
        char& b = out[static_cast<std::size_t>(k)][static_cast<std::size_t>(i / 4)];
        b = static_cast<char>(b | plink_code[get(i, j0 + k)] << (2 * (i % 4)));
      }
    for (std::int64_t k = 0; k < nj; ++k) bed.put(out[static_cast<std::size_t>(k)]);
  }
}

} // namespace

int main(int argc, char** argv) {
  params P;
  for (int a = 1; a + 1 < argc; a += 2) {
    const std::string k = argv[a];
    const char* v = argv[a + 1];
    if (k == "--out") P.out = v;
    else if (k == "--animals") P.animals = std::atoll(v);
    else if (k == "--genotyped") P.genotyped = std::atoll(v);
    else if (k == "--snps") P.snps = std::atoll(v);
    else if (k == "--plink") P.plink = std::atoll(v);
    else if (k == "--families") P.families = std::atoll(v);
    else if (k == "--sires") P.sires = std::atoll(v);
    else if (k == "--seed") P.seed = static_cast<std::uint64_t>(std::atoll(v)) | 1u;
    else {
      std::fprintf(stderr, "usage: pelmark_data --out DIR [--animals N] [--genotyped G] [--snps S] [--plink P] [--seed X]\n"
                           "       pelmark_data --out DIR --families N [--sires K] [--snps S] [--seed X]\n");
      return 1;
    }
  }
  if (P.genotyped > P.animals) P.genotyped = P.animals;
  if (P.plink > P.genotyped) P.plink = P.genotyped;
  const std::filesystem::path dir(P.out);
  std::filesystem::create_directories(dir);
  std::uint64_t s = P.seed * 0x9E3779B97F4A7C15ull | 1u;
  if (P.families > 0) {
    write_families(dir, P.families, P.sires, P.snps, s);
    return 0;
  }

  // Pedigree: generations of about a tenth of the animals; founders in the first.
  {
    out_file ped(dir / "ped.txt");
    const std::int64_t gen = std::max<std::int64_t>(P.animals / 10, 1);
    for (std::int64_t i = 1; i <= P.animals; ++i) {
      const std::int64_t g = (i - 1) / gen;
      std::string line = id_of(i);
      if (g == 0) {
        line += " 0 0";
      } else {
        const std::int64_t lo = (g - 1) * gen + 1;
        const std::int64_t sire = lo + static_cast<std::int64_t>(next(s) % static_cast<std::uint64_t>(gen));
        const std::int64_t dam = lo + static_cast<std::int64_t>(next(s) % static_cast<std::uint64_t>(gen));
        line += ' ' + id_of(sire) + ' ' + (dam == sire ? std::string("0") : id_of(dam));
      }
      line += ' ' + std::to_string(1990 + 3 * g) + '\n';
      ped.put(line);
    }
  }

  // Genotype codes: each random byte picks a code, 1 in 128 missing.
  char code_of[256];
  for (int b = 0; b < 256; ++b) code_of[b] = b < 2 ? '5' : static_cast<char>('0' + (b % 3));
  static const char* alleles[] = {"A A ", "A G ", "G G "};
  out_file snp(dir / "snp.txt"), few(dir / "snp_100.txt"), sub(dir / "snp_plink.txt"), ped(dir / "genotypes.ped"),
      founders(dir / "ped_plink.txt");
  std::string codes(static_cast<std::size_t>(P.snps), '0');
  std::string alle;
  for (std::int64_t a = 0; a < P.genotyped; ++a) {
    const std::int64_t i = P.animals - P.genotyped + 1 + a;
    for (std::int64_t j = 0; j < P.snps; j += 8) {
      std::uint64_t r = next(s);
      for (std::int64_t k = j; k < std::min(j + 8, P.snps); ++k, r >>= 8) codes[static_cast<std::size_t>(k)] = code_of[r & 255];
    }
    std::string head = id_of(i);
    head.resize(20, ' ');
    head += ' ';
    const std::string line = head + codes + '\n';
    snp.put(line);
    if (a < 100) few.put(line);
    if (a < P.plink) {
      sub.put(line);
      founders.put(id_of(i) + " 0 0 0\n");
      alle = "F " + id_of(i) + " 0 0 0 -9 ";
      for (char c : codes) alle += c == '5' ? "0 0 " : alleles[c - '0'];
      alle.back() = '\n';
      ped.put(alle);
    }
  }
  out_file map(dir / "genotypes.map");
  for (std::int64_t j = 1; j <= P.snps; ++j) map.put("1 snp" + std::to_string(j) + " 0 " + std::to_string(1000 * j) + "\n");
  return 0;
}
