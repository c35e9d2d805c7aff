// Generator of the simulated example evaluation: pedigree, genotypes by gene dropping (vendor report
// and map), phenotypes of two traits, parameter file, true SNP effects and true solutions.
// Deterministic for a given seed; the sizes are parameters so benchmarks can use it at full size.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// splitmix64: small, fast and the same on every platform.
struct Rng {
  // All randomness comes from this one counter, so the output depends on the order and number of
  // draws. Adding, removing or moving a draw changes every value drawn after it for the same seed.
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // The top 53 bits scaled by 2^-53 give a value in [0, 1). It can be 0 but never 1, which is what
  // keeps below(n) at n - 1 or less.
  double uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
  std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>(uniform() * n); }
  // Box-Muller transform: each call uses two uniforms and returns only the cosine half of the
  // pair, so no value is carried over between calls.
  double normal() {
    double u1 = uniform(), u2 = uniform();
    // uniform() can return exactly 0, whose logarithm is minus infinity.
    if (u1 < 1e-300) u1 = 1e-300;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }
  // Multiplies uniforms until the product falls to exp(-mean) or below; the count before that last
  // factor is the result. With mean 1 the limit is 0.368: draws 0.7, 0.6, 0.5 give products 0.7,
  // 0.42, 0.21, so k ends at 3 and 2 is returned.
  int poisson(double mean) {
    double l = std::exp(-mean), p = 1.0;
    int k = 0;
    do { ++k; p *= uniform(); } while (p > l);
    return k - 1;
  }
};

struct Params {
  std::int64_t animals = 2000, generations = 6, genotyped = 500, snps = 2000, chromosomes = 3, groups = 3;
  // Upper limit on the planted conflicts; like "missing" it has no command-line option.
  std::int64_t conflicts = 5;
  bool report = true; // write the vendor report (large: one line per sample and SNP)
  double missing = 0.01;
  std::uint64_t seed = 20261218;
  std::string out = "examples/data";
};

// Buffered text output with to_chars; written in large blocks.
class Out {
public:
  explicit Out(const std::filesystem::path& p) : f_(std::fopen(p.c_str(), "wb")) {
    if (!f_) { std::fprintf(stderr, "cannot write %s\n", p.c_str()); std::exit(2); }
    b_.reserve(1 << 20);
  }
  // Text still in the buffer reaches the file only here, which is why main() puts its writers in
  // inner blocks: a file is complete when its block ends.
  ~Out() { flush(); std::fclose(f_); }
  // Only this method flushes on size. The other appenders just grow the buffer, so output made of
  // numbers alone stays in memory until the next s() or the destructor.
  Out& s(std::string_view t) { b_.append(t); if (b_.size() > (1 << 20)) flush(); return *this; }
  Out& c(char ch) { b_.push_back(ch); return *this; }
  // w is a minimum width, filled with blanks on the left: i(42, 4) gives two blanks and 42. A
  // longer number is written whole and shifts the columns after it.
  Out& i(std::int64_t v, int w = 0) {
    char t[32];
    auto r = std::to_chars(t, t + 32, v);
    for (int k = static_cast<int>(r.ptr - t); k < w; ++k) b_.push_back(' ');
    b_.append(t, r.ptr);
    return *this;
  }
  Out& f(double v, int d, int w = 0) {
    char t[64];
    auto r = std::to_chars(t, t + 64, v, std::chars_format::fixed, d);
    for (int k = static_cast<int>(r.ptr - t); k < w; ++k) b_.push_back(' ');
    b_.append(t, r.ptr);
    return *this;
  }
  void flush() { std::fwrite(b_.data(), 1, b_.size(), f_); b_.clear(); }
private:
  std::FILE* f_;
  std::string b_;
};

// Animals are numbered from 1, and 0 as a parent means unknown. The true parents drive genotypes
// and breeding values; the recorded ones go into the pedigree files and progeny counts.
struct Animal {
  std::int64_t sire = 0, dam = 0;      // true parents (0 unknown)
  std::int64_t rec_sire = 0, rec_dam = 0; // recorded parents (planted conflicts differ)
  int group = 0;                       // unknown-parent group of a founder (1..groups)
  int gen = 0, yob = 0;
  // Holds the sex while the pedigree is being built, then is reset to mark only the males chosen
  // for breeding.
  bool male = false;
  std::string id;
  int nprog_sire = 0, nprog_dam = 0;
  double tbv[2] = {0, 0};
};

// Does not return, so callers can go on as if their input were valid.
void usage() {
  std::fprintf(stderr,
               "usage: gen_example [--out DIR] [--animals N] [--generations G] [--genotyped M] [--snps S]\n"
               "                   [--chromosomes C] [--groups K] [--seed X] [--report 0|1]\n");
  std::exit(1);
}

// Text that does not start with a number, or a number out of range, ends in usage().
std::int64_t to_int(const char* s) {
  std::int64_t v = 0;
  auto r = std::from_chars(s, s + std::char_traits<char>::length(s), v);
  if (r.ec != std::errc()) usage();
  return v;
}

} // namespace

int main(int argc, char** argv) {
  Params P;
  for (int a = 1; a < argc; ++a) {
    std::string k = argv[a];
    // Every option takes a value, so a name in last place is an error.
    if (a + 1 >= argc) usage();
    const char* v = argv[++a];
    if (k == "--out") P.out = v;
    else if (k == "--animals") P.animals = to_int(v);
    else if (k == "--generations") P.generations = to_int(v);
    else if (k == "--genotyped") P.genotyped = to_int(v);
    else if (k == "--snps") P.snps = to_int(v);
    else if (k == "--chromosomes") P.chromosomes = to_int(v);
    else if (k == "--groups") P.groups = to_int(v);
    else if (k == "--report") P.report = to_int(v) != 0;
    else if (k == "--seed") P.seed = static_cast<std::uint64_t>(to_int(v));
    else usage();
  }
  // The number of generations is a divisor and the number of groups a modulus further down, so
  // neither may be 0.
  if (P.animals < 10 || P.generations < 2 || P.chromosomes < 1 || P.groups < 1) usage();
  P.genotyped = std::min(P.genotyped, P.animals);
  std::filesystem::create_directories(P.out);
  const std::filesystem::path dir(P.out);
  Rng rng{P.seed};

  // Pedigree: generations of equal size; sires from few males, dams from females of the
  // previous generation; founders carry unknown-parent groups.
  const std::int64_t n = P.animals, per_gen = n / P.generations;
  // Element 0 stands for the unknown parent, so animal numbers index the vector directly.
  std::vector<Animal> an(n + 1);
  static const char* countries[] = {"USA", "CAN", "DEU", "FRA", "NLD", "ITA"};
  for (std::int64_t i = 1; i <= n; ++i) {
    Animal& x = an[i];
    // The remainder of the division joins the last generation. With 2000 animals in 6 generations
    // per_gen is 333: animal 334 is in generation 1, and animals 1999 and 2000, which would fall
    // in generation 6, are held at 5.
    x.gen = static_cast<int>(std::min<std::int64_t>((i - 1) / per_gen, P.generations - 1));
    // Two years per generation, so a parent from the previous generation is always born in an
    // earlier year than its progeny.
    x.yob = 2000 + 2 * x.gen + static_cast<int>(rng.below(2));
    x.male = rng.uniform() < 0.5;
    // 12 characters (the converter's default identifier length) up to a million animals.
    char id[32];
    // 37 shares no factor with a power of ten, so the numeric part differs for every animal in
    // this range, while identifier order does not follow animal order. Animal 1 gets 000037 and
    // animal 30000 gets 110000.
    if (n < 1000000)
      std::snprintf(id, sizeof id, "HOL%s%06lld", countries[rng.below(6)], static_cast<long long>(i * 37 % 1000000));
    else
      std::snprintf(id, sizeof id, "HOL%s%09lld", countries[rng.below(6)], static_cast<long long>(i * 37 % 1000000000));
    x.id = id;
  }
  // Parent candidates by generation. The first 25 males of a generation all enter, later ones with
  // probability 0.02; every female enters.
  std::vector<std::vector<std::int64_t>> sires(P.generations), dams(P.generations);
  // Generations are consecutive number ranges, so the candidate lists of the previous generation
  // are complete when a generation starts. Parents therefore always have lower numbers than their
  // progeny, which gene dropping and the breeding values rely on.
  for (std::int64_t i = 1; i <= n; ++i) {
    Animal& x = an[i];
    if (x.gen == 0) {
      x.group = 1 + static_cast<int>(rng.below(P.groups));
    } else {
      auto& ps = sires[x.gen - 1];
      auto& pd = dams[x.gen - 1];
      if (!ps.empty()) x.sire = ps[rng.below(static_cast<std::int64_t>(ps.size()))];
      // About 3% of the non-founders are left without a dam.
      if (!pd.empty() && rng.uniform() > 0.03) x.dam = pd[rng.below(static_cast<std::int64_t>(pd.size()))];
    }
    x.rec_sire = x.sire;
    x.rec_dam = x.dam;
    // Few breeding males per generation, most females.
    if (x.male && (sires[x.gen].size() < 25 || rng.uniform() < 0.02)) sires[x.gen].push_back(i);
    if (!x.male) dams[x.gen].push_back(i);
  }
  // From here on "male" marks the breeding males.
  for (std::int64_t i = 1; i <= n; ++i) an[i].male = false;
  for (auto& g : sires) for (auto s : g) an[s].male = true;

  // Genotyped animals: a sample of the younger half, sorted by number, with their sires when there
  // is room.
  std::vector<std::int64_t> geno;
  if (P.snps > 0 && P.genotyped > 0) {
    std::vector<std::int64_t> pool;
    // Breeding males of any generation join the pool, so sires older than the younger half can be
    // genotyped too.
    for (std::int64_t i = 1; i <= n; ++i)
      if (an[i].gen >= P.generations / 2 || an[i].male) pool.push_back(i);
    // A full Fisher-Yates shuffle, so cutting the pool afterwards leaves a random sample without
    // repeats.
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(pool.size()); ++k)
      std::swap(pool[k], pool[k + rng.below(static_cast<std::int64_t>(pool.size()) - k)]);
    // A pool smaller than the requested number is taken whole, so fewer animals may be genotyped
    // than asked for.
    pool.resize(std::min<std::size_t>(pool.size(), static_cast<std::size_t>(P.genotyped)));
    std::sort(pool.begin(), pool.end());
    geno = pool;
  }
  std::vector<char> is_geno(n + 1, 0);
  for (auto g : geno) is_geno[g] = 1;

  // Planted parent-progeny conflicts: the recorded sire of a genotyped animal with a genotyped sire
  // becomes another genotyped male of the sire's generation.
  std::vector<std::int64_t> planted;
  for (auto g : geno) {
    if (static_cast<std::int64_t>(planted.size()) >= P.conflicts) break;
    Animal& x = an[g];
    // The draw is made only for animals whose true sire is genotyped, and about 30% of those go on
    // to the search for a substitute.
    if (!x.sire || !is_geno[x.sire] || rng.uniform() > 0.3) continue;
    for (auto s : sires[an[x.sire].gen]) {
      // Only the recorded sire changes; the genotype still descends from x.sire, which makes the
      // conflict visible in the data. If no other genotyped male exists in that generation,
      // nothing is planted for this animal.
      if (s != x.sire && is_geno[s]) { x.rec_sire = s; planted.push_back(g); break; }
    }
  }
  // Counts follow the recorded parents, so this has to come after the planting.
  for (std::int64_t i = 1; i <= n; ++i) {
    if (an[i].rec_sire) an[an[i].rec_sire].nprog_sire++;
    if (an[i].rec_dam) an[an[i].rec_dam].nprog_dam++;
  }

  // SNPs: names in vendor order (alphabetical), positions sorted within chromosomes.
  const std::int64_t ns = P.snps;
  std::vector<int> chr(ns);
  std::vector<std::int64_t> pos(ns);
  std::vector<double> pfreq(ns);
  std::vector<std::string> name(ns);
  std::vector<char> base1(ns), base2(ns);
  static const char bases[] = "ACGT";
  for (std::int64_t j = 0; j < ns; ++j) {
    // Gives consecutive, nearly equal runs of SNPs: with 2000 SNPs and 3 chromosomes they hold
    // 667, 667 and 666. The scans for the end of a chromosome need these runs unbroken.
    chr[j] = 1 + static_cast<int>(j * P.chromosomes / std::max<std::int64_t>(ns, 1));
    pos[j] = 1 + rng.below(100000000);
    // Frequency of the second base, between 0.05 and 0.5.
    pfreq[j] = 0.05 + 0.45 * rng.uniform();
    int b1 = static_cast<int>(rng.below(4)), b2 = static_cast<int>(rng.below(3));
    // Skips the base already taken, so the two always differ: with b1 = 1 the draws 0, 1, 2 become
    // 0, 2, 3. The min and max below then put them in alphabetical order.
    if (b2 >= b1) ++b2;
    base1[j] = bases[std::min(b1, b2)];
    base2[j] = bases[std::max(b1, b2)];
  }
  // Sorted positions within each chromosome (the map order of the genome).
  for (std::int64_t j = 0; j < ns;) {
    std::int64_t e = j;
    while (e < ns && chr[e] == chr[j]) ++e;
    // Only the positions are reordered. Frequencies and bases were drawn independently of them, so
    // they can stay where they are.
    std::sort(pos.begin() + j, pos.begin() + e);
    j = e;
  }
  for (std::int64_t j = 0; j < ns; ++j) {
    char t[40];
    // 7919 is coprime to 10^7, so names are distinct up to ten million SNPs, and they are out of
    // genome order: SNP 1 is SNP0007932 but SNP 1263 is SNP0001710. The fixed width makes text
    // order equal numeric order.
    std::snprintf(t, sizeof t, "SNP%07lld", static_cast<long long>((j * 7919 + 13) % 10000000));
    name[j] = t;
  }
  std::vector<std::int64_t> vendor(ns); // vendor line k -> genome SNP j
  for (std::int64_t j = 0; j < ns; ++j) vendor[j] = j;
  std::sort(vendor.begin(), vendor.end(), [&](std::int64_t a, std::int64_t b) { return name[a] < name[b]; });

  // Gene dropping: two haplotypes per animal, one byte per allele (1 = B allele = second base).
  std::vector<std::uint8_t> hap;
  if (ns > 0) hap.assign(static_cast<std::size_t>(n + 1) * 2 * ns, 0);
  // Haplotype h of animal a starts at (2a + h) * ns; 0 comes from the sire, 1 from the dam. With
  // 2000 SNPs, haplotype 1 of animal 5 starts at byte 22000.
  auto H = [&](std::int64_t a, int h) { return hap.data() + (static_cast<std::size_t>(a) * 2 + h) * ns; };
  auto meiosis = [&](std::int64_t parent, std::uint8_t* child) {
    // An unknown parent contributes a haplotype drawn from the population frequencies; this serves
    // founders and missing dams alike.
    if (parent == 0) {
      for (std::int64_t j = 0; j < ns; ++j) child[j] = rng.uniform() < pfreq[j];
      return;
    }
    for (std::int64_t j = 0; j < ns;) {
      std::int64_t e = j;
      while (e < ns && chr[e] == chr[j]) ++e;
      // Each chromosome starts on a random parental haplotype, so chromosomes are inherited
      // independently.
      int h = static_cast<int>(rng.below(2));
      int k = rng.poisson(1.0);
      std::vector<std::int64_t> cuts;
      for (int c = 0; c < k; ++c) cuts.push_back(1 + rng.below(100000000));
      std::sort(cuts.begin(), cuts.end());
      std::size_t ci = 0;
      for (std::int64_t m = j; m < e; ++m) {
        // Each crossover passed switches the haplotype; two between neighbouring SNPs cancel out,
        // hence a loop. With cuts at 30 and 70 million and h = 0, SNPs below 30 million come from
        // haplotype 0, those up to 70 million from 1, the rest from 0 again.
        while (ci < cuts.size() && cuts[ci] <= pos[m]) { h ^= 1; ++ci; }
        child[m] = H(parent, h)[m];
      }
      j = e;
    }
  };
  if (ns > 0)
    for (std::int64_t i = 1; i <= n; ++i) {
      // Reads the parent's finished haplotypes, so animals must be handled in ascending order.
      meiosis(an[i].sire, H(i, 0));
      meiosis(an[i].dam, H(i, 1));
    }
  auto gcode = [&](std::int64_t a, std::int64_t j) { return H(a, 0)[j] + H(a, 1)[j]; };

  // True SNP effects of two traits (correlation 0.3); breeding values of every animal from them.
  const double va[2] = {30.0, 0.2}, ve[2] = {70.0, 0.8};
  double sum2pq = 0;
  for (std::int64_t j = 0; j < ns; ++j) sum2pq += 2 * pfreq[j] * (1 - pfreq[j]);
  std::vector<double> eff[2] = {std::vector<double>(ns), std::vector<double>(ns)};
  for (std::int64_t j = 0; j < ns; ++j) {
    // The weights 0.3 and sqrt(0.91) keep z2 at unit variance and give it correlation 0.3 with z1.
    double z1 = rng.normal(), z2 = 0.3 * z1 + std::sqrt(1 - 0.09) * rng.normal();
    // Dividing by the sum of 2pq makes the expected genetic variance over all SNPs equal va. With
    // 2000 SNPs of frequency 0.5 the sum is 1000, and the effects of trait 1 have standard
    // deviation sqrt(0.03), about 0.17.
    eff[0][j] = z1 * std::sqrt(va[0] / std::max(sum2pq, 1e-9));
    eff[1][j] = z2 * std::sqrt(va[1] / std::max(sum2pq, 1e-9));
  }
  for (std::int64_t i = 1; i <= n; ++i) {
    if (ns == 0) {
      // Without SNPs: breeding values by the infinitesimal model.
      for (int t = 0; t < 2; ++t) {
        // Parents have lower numbers, so their values are already final here.
        double ps = an[i].sire ? an[an[i].sire].tbv[t] : 0, pd = an[i].dam ? an[an[i].dam].tbv[t] : 0;
        an[i].tbv[t] = 0.5 * (ps + pd) + std::sqrt(0.5 * va[t]) * rng.normal();
      }
      continue;
    }
    for (int t = 0; t < 2; ++t) {
      double s = 0;
      // Codes are centred by the simulated frequency: an effect of 0.1 at frequency 0.3 adds 0.14
      // for code 2 and -0.06 for code 0.
      for (std::int64_t j = 0; j < ns; ++j) s += eff[t][j] * (gcode(i, j) - 2 * pfreq[j]);
      an[i].tbv[t] = s;
    }
  }

  // Renumbered pedigree (10 columns; groups numbered after the animals) and identifier pedigree.
  {
    Out o(dir / "pedigree.ren");
    for (std::int64_t i = 1; i <= n; ++i) {
      const Animal& x = an[i];
      std::int64_t s = x.rec_sire ? x.rec_sire : n + x.group, d = x.rec_dam ? x.rec_dam : n + std::max(x.group, 1);
      // A non-founder without a dam gets a group from its birth year: with 2000 animals and 3
      // groups, year 2005 gives 2005 % 3 = 1 and so level 2002.
      if (x.gen > 0 && !x.rec_dam) d = n + 1 + (x.yob % P.groups);
      o.i(i).c(' ').i(s).c(' ').i(d).c(' ').i(x.gen > 0 ? 1 : 3).c(' ').i(x.yob).c(' ').i(0).c(' ').i(0)
          .c(' ').i(x.nprog_sire).c(' ').i(x.nprog_dam).c(' ').s(x.id).c('\n');
    }
    Out p(dir / "pedigree.txt");
    for (std::int64_t i = 1; i <= n; ++i) {
      const Animal& x = an[i];
      p.s(x.id).c(' ').s(x.rec_sire ? an[x.rec_sire].id : "0").c(' ').s(x.rec_dam ? an[x.rec_dam].id : "0")
          .c(' ').i(x.yob).c('\n');
    }
  }

  // Records: every non-founder with probability 0.85; herd-year, age covariable, two traits.
  const int herds = 20;
  const std::int64_t nhy = static_cast<std::int64_t>(herds) * P.generations;
  std::vector<double> hy[2] = {std::vector<double>(nhy + 1), std::vector<double>(nhy + 1)};
  for (std::int64_t h = 1; h <= nhy; ++h) { hy[0][h] = 100 + 8 * rng.normal(); hy[1][h] = 0.5 * rng.normal(); }
  const double bage[2] = {0.5, 0.02};
  {
    Out o(dir / "data.txt");
    for (std::int64_t i = 1; i <= n; ++i) {
      const Animal& x = an[i];
      if (x.gen == 0 || rng.uniform() > 0.85) continue;
      // Levels run by herd, then generation: with 6 generations, a draw of 2 in generation 3 gives
      // 1 + 12 + 3 = 16, and the largest is 120 = nhy. Levels of generation 0 get no records, as
      // founders are skipped.
      std::int64_t h = 1 + rng.below(herds) * P.generations + x.gen;
      double age = 20 + 20 * rng.uniform();
      double y1 = hy[0][h] + bage[0] * age + x.tbv[0] + std::sqrt(ve[0]) * rng.normal();
      double liab = hy[1][h] + bage[1] * (age - 30) + x.tbv[1] + std::sqrt(ve[1]) * rng.normal();
      // Trait 2 is a category cut from the underlying value at -0.5 and 0.6: -0.7 gives 1, 0.2
      // gives 2, and 0.6 itself gives 3.
      int y2 = liab < -0.5 ? 1 : (liab < 0.6 ? 2 : 3);
      // The column order is repeated as positions in parameters.txt: effects in 2, 3 and 1,
      // observations in 4 and 5. Change both together.
      o.i(i).c(' ').i(h).c(' ').f(age, 1).c(' ').f(y1, 2).c(' ').i(y2).c('\n');
    }
  }
  {
    Out o(dir / "parameters.txt");
    o.s("DATAFILE\ndata.txt\nNUMBER_OF_TRAITS\n2\nNUMBER_OF_EFFECTS\n3\nOBSERVATION(S)\n4 5\nWEIGHT(S)\n\n");
    o.s("EFFECTS: POSITIONS_IN_DATAFILE NUMBER_OF_LEVELS TYPE_OF_EFFECT[EFFECT NESTED]\n");
    o.s("2 2 ").i(nhy).s(" cross\n3 3 1 cov\n1 1 ").i(n + P.groups).s(" cross\n");
    // The variances in these strings are literals repeating ve and va; changing the constants does
    // not change them.
    o.s("RANDOM_RESIDUAL VALUES\n70.0 0.5\n0.5 0.8\nRANDOM_GROUP\n3\nRANDOM_TYPE\nadd_an_upg\nFILE\npedigree.ren\n");
    // The covariance 0.7 is 0.3 * sqrt(30 * 0.2) = 0.73, rounded.
    o.s("(CO)VARIANCES\n30.0 0.7\n0.7 0.2\n");
    if (ns > 0) o.s("OPTION SNP_file snps2lindrel\n");
  }
  // True solutions in the solver's layout: trait, effect, level, solution.
  {
    Out o(dir / "solutions");
    o.s("trait/effect level  solution\n");
    // Effects are numbered as in the parameter file: 1 herd-year, 2 age, 3 animal, with the groups
    // following the animals at solution 0.
    for (int t = 0; t < 2; ++t)
      for (std::int64_t h = 1; h <= nhy; ++h) o.i(t + 1, 4).i(1, 4).i(h, 10).c(' ').f(hy[t][h], 8, 19).c('\n');
    for (int t = 0; t < 2; ++t) o.i(t + 1, 4).i(2, 4).i(1, 10).c(' ').f(bage[t], 8, 19).c('\n');
    for (int t = 0; t < 2; ++t)
      for (std::int64_t i = 1; i <= n + P.groups; ++i)
        o.i(t + 1, 4).i(3, 4).i(i, 10).c(' ').f(i <= n ? an[i].tbv[t] : 0.0, 8, 19).c('\n');
  }
  // Everything below describes SNPs, so a run without them ends normally here.
  if (ns == 0) return 0;

  // Vendor map, forward map, report; the calls as the converter must code them.
  {
    Out m(dir / "SNP_Map.txt");
    m.s("Index\tName\tChromosome\tPosition\tGenTrain Score\tSNP\tILMN Strand\tCustomer Strand\tNormID\n");
    Out f(dir / "forward_map.txt");
    f.s("Index\tName\tChromosome\tPosition\tBase1\tBase2\n");
    for (std::int64_t k = 0; k < ns; ++k) {
      // Both maps list the SNPs in name order, while the per-SNP arrays are in genome order;
      // vendor[k] translates.
      std::int64_t j = vendor[k];
      m.i(k + 1).c('\t').s(name[j]).c('\t').i(chr[j]).c('\t').i(pos[j]).s("\t0.8500\t[A/B]\tTOP\tTOP\t1\n");
      f.i(k + 1).c('\t').s(name[j]).c('\t').i(chr[j]).c('\t').i(pos[j]).c('\t').c(base1[j]).c('\t').c(base2[j]).c('\n');
    }
  }
  {
    // Without the report a small file of another name still gets the header and a note.
    Out r(dir / (P.report ? "FinalReport.txt" : "FinalReport.skipped"));
    Out t(dir / "true_genotypes.txt"); // sample ID and codes in genome (chromosome, position) order
    Out x(dir / "snps2lindrel_XrefID");
    r.s("[Header]\nGSGT Version\t2.0.4\nProcessing Date\t12/18/2026 10:00 AM\nContent\t\tExample_20K.bpm\n");
    r.s("Num SNPs\t").i(ns).s("\nTotal SNPs\t").i(ns).s("\nNum Samples\t").i(static_cast<std::int64_t>(geno.size()))
        .s("\nTotal Samples\t").i(static_cast<std::int64_t>(geno.size())).s("\n[Data]\n");
    r.s("SNP Name\tSample ID\tAllele1 - Forward\tAllele2 - Forward\tAllele1 - Top\tAllele2 - Top\t"
        "Allele1 - AB\tAllele2 - AB\tGC Score\tX\tY\n");
    std::vector<char> codes(ns);
    if (!P.report) r.s("(report not written: --report 0)\n");
    for (auto g : geno) {
      for (std::int64_t k = 0; k < ns; ++k) {
        std::int64_t j = vendor[k];
        int a0 = H(g, 0)[j], a1 = H(g, 1)[j];
        // Drawn whether or not the report is written, so the missing calls in true_genotypes.txt
        // are the same either way.
        bool miss = rng.uniform() < P.missing;
        double gc = miss ? 0.05 + 0.1 * rng.uniform() : 0.3 + 0.69 * rng.uniform();
        char f1 = a0 ? base2[j] : base1[j], f2 = a1 ? base2[j] : base1[j];
        // Puts the first base first in a heterozygote, matching the A-before-B order that min and
        // max give below.
        if (a0 > a1) std::swap(f1, f2);
        char ab1 = std::min(a0, a1) ? 'B' : 'A', ab2 = std::max(a0, a1) ? 'B' : 'A';
        if (miss) f1 = f2 = ab1 = ab2 = '-';
        // Stored by genome index although the loop runs in name order. Since vendor is a
        // permutation, each animal overwrites every element.
        codes[j] = miss ? '5' : static_cast<char>('0' + a0 + a1);
        if (P.report)
          r.s(name[j]).c('\t').s(an[g].id).c('\t').c(f1).c('\t').c(f2).c('\t').c(f1).c('\t').c(f2).c('\t')
            .c(ab1).c('\t').c(ab2).c('\t').f(gc, 4).s("\t0.512\t0.498\n");
      }
      t.s(an[g].id).c(' ');
      for (std::int64_t j = 0; j < ns; ++j) t.c(codes[j]);
      t.c('\n');
      // Written in the same animal order as the genotype lines.
      x.i(g).c(' ').s(an[g].id).c('\n');
    }
  }
  // SNP effects as the post-genomic analysis writes them, in genome order: counts, frequencies
  // (10 a line, 6.3), then per trait one effect a line (20.10).
  {
    // Counts the simulated alleles, including those reported as missing.
    std::vector<double> obs(ns, 0);
    for (auto g : geno)
      for (std::int64_t j = 0; j < ns; ++j) obs[j] += gcode(g, j);
    Out o(dir / "snp_pred");
    o.i(ns, 10).i(2, 10).i(1, 10).i(n + P.groups, 10).c('\n');
    for (std::int64_t j = 0; j < ns; ++j) {
      // Observed frequency of the second base: 45 copies in 60 animals give 45 / 120 = 0.375. With
      // nobody genotyped the simulated frequency takes its place and avoids dividing by 0.
      o.f(geno.empty() ? pfreq[j] : obs[j] / (2.0 * static_cast<double>(geno.size())), 3, 6);
      // The single condition ends a short last line and avoids an empty line when the count is a
      // multiple of ten.
      if ((j + 1) % 10 == 0 || j + 1 == ns) o.c('\n');
    }
    for (int t = 0; t < 2; ++t)
      for (std::int64_t j = 0; j < ns; ++j) o.f(eff[t][j], 10, 20).c('\n');
  }
  {
    Out o(dir / "planted_conflicts.txt");
    // Animal, true sire, recorded sire.
    for (auto g : planted) o.s(an[g].id).c(' ').s(an[an[g].sire].id).c(' ').s(an[an[g].rec_sire].id).c('\n');
  }
  std::printf("example data: %lld animals, %zu genotyped, %lld SNPs in %s\n", static_cast<long long>(n),
              geno.size(), static_cast<long long>(ns), P.out.c_str());
  return 0;
}
