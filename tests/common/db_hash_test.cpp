// Keyed record table: the hash probe's slots, declaration and states, records and lookups,
// growth, layout and data files, and the sorts of the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "common/db_hash.hpp"
#include "common/hash_probe.hpp"
#include "runtime/modules.hpp"
#include "runtime/units.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::tokens_of;
using common::db_hash;

// The word holding four characters, the first in the lowest-order byte.
std::int32_t word_of(const char (&c)[5]) {
  // Going through unsigned char keeps a character code above 127 from extending its sign over the
  // other bytes, and the shifts are done unsigned so that the fourth character can reach the top
  // bit.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 8 |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 16 |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(c[3])) << 24);
}

// Tokens of every line of a text, one vector per line.
std::vector<std::vector<std::string>> token_lines(const std::string& text) {
  std::vector<std::vector<std::string>> r;
  // Comparing tokens makes the expected messages independent of the column widths and blanks of
  // the output.
  for (const auto& l : lines_of(text)) r.push_back(tokens_of(l));
  return r;
}

using Tokens = std::vector<std::string>;

// A table of m one-word slots for the probe.
struct Slots {
  // Each column is a slot and each row a word of the key. The matrix starts at 0 because a slot of
  // zeros is what the probe takes for empty.
  explicit Slots(std::int32_t m, std::int32_t rows = 1) : a(rows, m, 0), m(m) {}
  std::int32_t probe(std::vector<std::int32_t> key, std::int32_t mode = common::probe_insert) {
    return common::hash_probe_int(key, a, m, mode, filled);
  }
  rt::Matrix<std::int32_t> a;
  std::int32_t m;
  std::int32_t filled = 0;
};

// ---- Hash probe ----

TEST(HashProbe, StartSlotsOfHandWorkedKeys) {
  struct Case {
    std::vector<std::int32_t> key;
    std::int32_t m, slot;
  };
  // The start slot is the remainder of h by m without its sign, plus 1, since slots count from 1.
  // For key 1, 5813 leaves 13 and gives slot 14; for keys 1 and 2, 5813 + 2078 = 7891 leaves 91
  // and gives slot 92. Sums wrap in 32 bits, so the large keys pin the wrapped value.
  const Case cases[] = {
      {{1}, 100, 14},                       // h = 5813
      {{-1}, 100, 14},                      // h = -5813, remainder -13
      {{word_of("1   ")}, 100, 82},         // 538976305 * 5813 wraps to 2038102181
      {{0x31202020}, 100, 41},              // the same characters in the other byte order
      {{1, 2}, 100, 92},                    // 5813 + 2 * 1039
      {{2147483647}, 100, 36},              // wraps to 2147477835
      {{INT32_MIN, 7}, 1000, 376},          // wraps to -2147476375
  };
  for (const auto& c : cases) {
    Slots t(c.m, static_cast<std::int32_t>(c.key.size()));
    EXPECT_EQ(common::hash_start_slot(c.key.data(), static_cast<std::int32_t>(c.key.size()), c.m), c.slot);
    // The table is empty, so the probe must settle on the start slot itself, count one filled slot
    // and store the key's words down that column.
    EXPECT_EQ(t.probe(c.key), c.slot);
    EXPECT_EQ(t.filled, 1);
    for (std::size_t i = 0; i < c.key.size(); ++i) EXPECT_EQ(t.a(static_cast<std::int64_t>(i) + 1, c.slot), c.key[i]);
  }
}

TEST(HashProbe, CollisionsStepSeventeenSlotsAndWrap) {
  Slots t(100);
  EXPECT_EQ(t.probe({1}), 14);
  // Keys that differ by 100 share a start slot in a table of 100, because 5813 * 100 is a multiple
  // of 100. The second and third keys therefore move on by 17: 14, 31, 48.
  EXPECT_EQ(t.probe({101}), 31); // 5813 * 101 = 587113: also slot 14
  EXPECT_EQ(t.probe({201}), 48);
  EXPECT_EQ(t.probe({101}), 31); // found again, nothing written
  EXPECT_EQ(t.filled, 3);

  // Two keys starting at slot 95: the second goes on at slot 12.
  std::int32_t k = 1;
  while (common::hash_start_slot(&k, 1, 100) != 95) ++k;
  // The search above ends at key 38: 5813 * 38 = 220894 leaves 94, hence slot 95. Key 138 starts
  // there too, and 95 + 17 = 112 wraps to slot 12.
  Slots u(100);
  EXPECT_EQ(u.probe({k}), 95);
  EXPECT_EQ(u.probe({k + 100}), 12);
}

TEST(HashProbe, LookupAndOtherModesDoNotWrite) {
  Slots t(100);
  t.probe({1});
  const auto before = t.a.vec();
  EXPECT_EQ(t.probe({1}, common::probe_lookup), 14);
  // Lookup reports an absent key as 0, which cannot be mistaken for a slot because slots start at
  // 1.
  EXPECT_EQ(t.probe({101}, common::probe_lookup), 0);
  // A mode that is neither insert nor lookup returns the free slot the probe reached but stores
  // nothing and leaves the count alone.
  EXPECT_EQ(t.probe({101}, 7), 31); // where it would go
  EXPECT_EQ(t.a.vec(), before);
  EXPECT_EQ(t.filled, 1);
}

TEST(HashProbe, AllZeroKeyIsNeverFoundAndNotCounted) {
  Slots t(100);
  // Zero words mark an empty slot, so a key made only of zeros cannot be told from no key at all,
  // before or after its insertion.
  EXPECT_EQ(t.probe({0}, common::probe_lookup), 0);
  EXPECT_EQ(t.probe({0}), 1); // h = 0: start slot 1, which stays empty
  EXPECT_EQ(t.filled, 0);
  EXPECT_EQ(t.probe({0}, common::probe_lookup), 0);
}

TEST(HashProbe, CycleOfAMultipleOfSeventeenGoesOnSlotBySlot) {
  // 17 slots: the stride-17 step comes straight back to its start.
  Slots t(17);
  // 5813 leaves 16 when divided by 17, so key 1 takes slot 17. Key 18 starts there as well, and
  // since 17 steps lead back to slot 17 it must go on to the next slot, which wraps to 1.
  const std::int32_t s = t.probe({1});
  EXPECT_EQ(t.probe({18}), s % 17 + 1); // 5813 * 18: the same start slot
  // 34 slots: the stride visits two slots; with both taken the probe takes the next free one.
  Slots u(34);
  // All three keys start at slot 34, as 5813 leaves 33 when divided by 34 and the keys differ by
  // multiples of 34. Key 35 steps to slot 17; key 69 finds both 34 and 17 taken and goes on to
  // slot 1.
  const std::int32_t s1 = u.probe({1});
  const std::int32_t s2 = u.probe({35});
  EXPECT_EQ(s2, (s1 + 16) % 34 + 1);
  const std::int32_t s3 = u.probe({69});
  EXPECT_EQ(s3, s1 % 34 + 1);
  EXPECT_EQ(u.filled, 3);
  // Lookup has to follow the same path as insertion, including the change from steps of 17 to
  // single steps, or this key would be lost.
  EXPECT_EQ(u.probe({69}, common::probe_lookup), s3);
}

TEST(HashProbe, FullTableStopsTooSlow) {
  Slots t(17);
  // Since 5813 is no multiple of the prime 17, these 17 keys have 17 different start slots and
  // fill the table without a collision. Key 18 then finds no empty slot, and the probe must stop
  // instead of circling for ever.
  for (std::int32_t k = 1; k <= 17; ++k) t.probe({k});
  EXPECT_EQ(t.filled, 17);
  auto r = capture_stdout([&] { t.probe({18}); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(token_lines(r.out), (std::vector<Tokens>{{"hash", "table", "search", "too", "slow"}}));
}

// Keys past 10 words are hashed on their first 10 and compared whole; 14 words are refused.
TEST(HashProbe, LongKeysHashOnTheirFirstTenWords) {
  Slots t(101, 13);
  // Both keys agree in the ten words that are hashed, so they collide. Only the comparison of all
  // 13 words keeps them apart; comparing the hashed part alone would return the first key's slot
  // for the second.
  std::vector<std::int32_t> a(13, 7), b(13, 7);
  b[12] = 8; // differs only in the last word
  const std::int32_t sa = t.probe(a), sb = t.probe(b);
  EXPECT_EQ(sa, common::hash_start_slot(a.data(), 10, 101));
  EXPECT_EQ(sb, (sa + 16) % 101 + 1); // same start, so the next slot of the probe
  EXPECT_EQ(t.filled, 2);
  EXPECT_EQ(t.probe(a, common::probe_lookup), sa);
  EXPECT_EQ(t.probe(b, common::probe_lookup), sb);
  Slots u(101, 14);
  auto r = capture_stdout([&] { u.probe(std::vector<std::int32_t>(14, 1)); });
  EXPECT_TRUE(r.stopped);
}

// ---- Declaration and states ----

// Declares fields OrigID (character, 25) and ren (integer), index OrigID.
void declare(db_hash& t) {
  // Starting with init_db drops earlier fields and setup, so declare also works on a table already
  // in use, as the cases that test calls before setup need.
  common::init_db(t);
  common::add_fields(t, "OrigID", "char", 25);
  common::add_fields(t, "ren", "int");
  common::set_index(t, "OrigID");
}

TEST(DbHashDeclaration, LayoutPutsTheIndexFirst) {
  db_hash t;
  declare(t);
  // Four characters go into a word, so 25 characters take seven words, 1 to 7, and the integer
  // takes word 8. Records are columns: one row per word, one column per slot.
  common::setup_db(t, 100);
  EXPECT_EQ(t.status, common::db_entries);
  EXPECT_EQ(t.reclen, 8);
  EXPECT_EQ(t.field(1).pos1, 1);
  EXPECT_EQ(t.field(1).pos2, 7);
  EXPECT_EQ(t.field(2).pos1, 8);
  EXPECT_EQ(t.field(2).pos2, 8);
  EXPECT_EQ(t.records.rows(), 8);
  EXPECT_EQ(t.records.cols(), 100);

  // The second field as index: it takes word 1 and the text follows it.
  db_hash u;
  common::add_fields(u, "name", "character", 9);
  common::add_fields(u, "id", "integer");
  common::add_fields(u, "w", "real");
  common::set_index(u, "id");
  // Nine characters round up to three words. With id moved to word 1, the name gets words 2 to 4
  // and w word 5.
  common::setup_db(u, 10);
  EXPECT_EQ(u.reclen, 5);
  // Field numbers keep the order of declaration; only the word positions change, so field 2 is the
  // one that holds word 1.
  EXPECT_EQ(u.field(2).pos1, 1);
  EXPECT_EQ(u.field(1).pos1, 2);
  EXPECT_EQ(u.field(1).pos2, 4);
  EXPECT_EQ(u.field(3).pos1, 5);
  EXPECT_EQ(u.field(3).type, common::db_real);
}

TEST(DbHashDeclaration, FailuresPrintTheirMessage) {
  struct Case {
    const char* what;
    std::function<void(db_hash&)> act;
    std::vector<Tokens> lines;
  };
  auto forty = [](db_hash& t) {
    for (int k = 1; k <= 40; ++k) common::add_fields(t, "f" + std::to_string(k), "int");
  };
  // The cases also fix details of the checks: type names are case-sensitive, "cha" already passes
  // as a character type and fails only for its missing length, and init_db leaves no field for
  // set_index to find.
  const std::vector<Case> cases = {
      {"field after setup", [](db_hash& t) { declare(t); common::setup_db(t, 10); common::add_fields(t, "x", "int"); },
       {{"add_fields:", "all", "fields", "already", "declared;", "name=x"}}},
      {"41st field", [&](db_hash& t) { forty(t); common::add_fields(t, "f41", "int"); },
       {{"dbhash:maximum", "number", "of", "fields:", "40"}}},
      {"9-character name", [](db_hash& t) { common::add_fields(t, "abcdefghi", "int"); },
       {{"dbhash:", "len", "of", "field", "name", ">8;", "name=abcdefghi"}}},
      {"capital type", [](db_hash& t) { common::add_fields(t, "a", "Int"); },
       {{"db_hash:", "unknown", "field", "type:", "Int"}}},
      {"missing length", [](db_hash& t) { common::add_fields(t, "a", "cha"); },
       {{"db_hash:", "length", "of", "field", "missing", "for", "field", "a"}}},
      {"index twice", [](db_hash& t) { declare(t); common::set_index(t, "ren"); },
       {{"db_hash:", "index", "has", "already", "been", "set", "to:", "OrigID"}}},
      {"index of no field", [](db_hash& t) { declare(t); common::init_db(t); common::set_index(t, "ren"); },
       {{"db_hash:", "field", "ren", "does", "not", "exist"}}},
      {"index after setup", [](db_hash& t) { declare(t); common::setup_db(t, 5); common::set_index(t, "ren"); },
       {{"set_index:", "index", "already", "set"}}},
      {"setup without fields", [](db_hash& t) { common::setup_db(t, 5); },
       {{"db_hash:", "fields", "not", "defined"}}},
      {"setup without index", [](db_hash& t) { common::add_fields(t, "a", "int"); common::setup_db(t, 5); },
       {{"db_hash:", "index", "not", "defined"}}},
      {"align twice", [](db_hash& t) { declare(t); common::align_db(t); common::align_db(t); },
       {{"incorrect", "state", "for", "subroutine/function", "align_db"}, {"the", "status", "is", "2", "and", "should", "be", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new table for each case, because an action that stops may leave its table half declared.
    db_hash t;
    auto r = capture_stdout([&] { c.act(t); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(token_lines(r.out), c.lines);
  }
  // A 40th field and a name of 8 characters followed by blanks are accepted.
  db_hash t;
  auto r = capture_stdout([&] { forty(t); });
  EXPECT_FALSE(r.stopped);
  db_hash u;
  // Trailing blanks are not counted in the limit of eight characters, and the field is found by
  // its name without them.
  r = capture_stdout([&] { common::add_fields(u, "abcdefgh   ", "int"); });
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(common::find_field(u, "abcdefgh"), 1);
}

TEST(DbHashDeclaration, StatusPrint) {
  db_hash t;
  auto r = capture_stdout([&] { common::print_db_status(t); });
  EXPECT_EQ(r.out, " db_hash:  uninitialized\n");

  declare(t);
  common::setup_db(t, 100);
  r = capture_stdout([&] { common::print_db_status(t); });
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(tokens_of(lines[0]), (Tokens{"db_hash:", "status:accepting", "entries"}));
  EXPECT_EQ(lines[1], "  field name  type   length   pos1  pos2");
  EXPECT_EQ(lines[2], " OrigID   char      25       1       7");
  EXPECT_EQ(lines[3], " ren       int       1       8       8");
  EXPECT_EQ(lines[4], "  index variable: OrigID  ");
  // The number of entries is the capacity, here 100 slots; the records held are the filled entries
  // on the next line.
  EXPECT_EQ(tokens_of(lines[5]), (Tokens{"number", "of", "entries:", "100"}));
  EXPECT_EQ(tokens_of(lines[6]), (Tokens{"number", "of", "filled", "entries:", "0"}));
}

TEST(DbHashDeclaration, SetupAgainEmptiesAndKeepsTheState) {
  db_hash t;
  declare(t);
  common::setup_db(t, 100);
  common::insert_el(t, "OrigID", "A1");
  common::insert_el(t, "ren", 4);
  // A second setup needs no new declaration: the fields, index and state stay, while the records
  // go, even when the capacity is the same.
  common::setup_db(t, 100);
  EXPECT_EQ(t.filled, 0);
  EXPECT_EQ(t.entries, 100);
  EXPECT_FALSE(common::find_rec(t, "A1"));
  // A record is put back first so that the change to 50 slots has something to clear. A leftover
  // word would make a slot look taken.
  common::insert_el(t, "OrigID", "A1");
  common::setup_db(t, 50);
  EXPECT_EQ(t.entries, 50);
  EXPECT_EQ(t.records.cols(), 50);
  EXPECT_EQ(t.status, common::db_entries);
  EXPECT_TRUE(std::all_of(t.records.begin(), t.records.end(), [](std::int32_t w) { return w == 0; }));
}

// ---- Records and lookup ----

class Table : public ::testing::Test {
protected:
  // Tests that use t begin with an empty table of 100 slots, which by the 70 % limit holds 70
  // records before it grows.
  void SetUp() override {
    declare(t);
    common::setup_db(t, 100);
  }
  // Inserts key with number ren.
  void put(const std::string& key, std::int32_t ren) {
    // The key goes in first because it finds or makes the current record, and insertion into any
    // other field writes to that record. The reverse order stops the run on a new table.
    common::insert_el(t, "OrigID", key);
    common::insert_el(t, "ren", ren);
  }
  std::int32_t ren_of(const std::string& key) {
    // find_rec makes the record current for the read that follows. If the key is absent the
    // current record is 0, and get_el_int then stops the run.
    EXPECT_TRUE(common::find_rec(t, key)) << key;
    return common::get_el_int(t, "ren");
  }
  db_hash t;
};

TEST_F(Table, KeysAreBlankPaddedAndCut) {
  put("A12", 5);
  const std::int32_t slot = t.current;
  // Keys are filled up with blanks to the full width, so trailing blanks make no new key, whereas
  // a leading blank does.
  common::insert_el(t, "OrigID", "A12   ");
  EXPECT_EQ(t.current, slot);
  EXPECT_EQ(t.filled, 1);
  EXPECT_EQ(ren_of("A12"), 5);
  EXPECT_FALSE(common::find_rec(t, " A12"));
  // A failed search clears the current record, so a later read cannot return data from the record
  // found before.
  EXPECT_EQ(t.current, 0);

  // 7 words hold 28 characters: keys that agree in those are one key.
  const std::string base = "abcdefghijklmnopqrstuvwxyz12";
  // The key is compared in whole words, 28 characters, though the field is declared with 25. X and
  // Y are the 29th character and are cut, so the second insertion selects the first record and its
  // number 9 stays. Reading the field back still gives 25 characters.
  put(base + "X", 9);
  common::insert_el(t, "OrigID", base + "Y");
  EXPECT_EQ(t.filled, 2);
  EXPECT_EQ(common::get_el_int(t, "ren"), 9);
  EXPECT_EQ(common::get_el_char(t, "OrigID"), base.substr(0, 25));
  EXPECT_TRUE(common::find_rec(t, base));
  // With 27 characters the 28th is filled with a blank where the stored key has "2", so this is
  // another key.
  EXPECT_FALSE(common::find_rec(t, base.substr(0, 27)));
}

TEST_F(Table, IntegerAndRealFieldsAndIndexes) {
  db_hash u;
  common::add_fields(u, "id", "int");
  common::add_fields(u, "w", "real");
  common::add_fields(u, "tag", "char", 3);
  common::set_index(u, "id");
  common::setup_db(u, 10);
  common::insert_el(u, "id", -7);
  common::insert_el(u, "w", -1.25f);
  // The text is read back at its declared length of 3, not at the four characters its word could
  // hold.
  common::insert_el(u, "tag", "abcdef");
  EXPECT_TRUE(common::find_rec_int(u, -7));
  EXPECT_EQ(common::get_el_real(u, "w"), -1.25f);
  EXPECT_EQ(common::get_el_char(u, "tag"), "abc");
  const std::int32_t key[] = {-7};
  // The key can also be given as raw words, already in the form in which the record stores them.
  EXPECT_TRUE(common::find_rec_words(u, key));

  db_hash v;
  common::add_fields(v, "x", "real");
  common::set_index(v, "x");
  common::setup_db(v, 10);
  common::insert_el(v, "x", 2.5f);
  // A real index has its own search routine, and the sign belongs to the key: 2.5 and -2.5 are
  // different records.
  EXPECT_TRUE(common::find_rec_real(v, 2.5f));
  EXPECT_FALSE(common::find_rec_real(v, -2.5f));
}

TEST_F(Table, ZeroIntegerKeyIsNeverFoundAndNotCounted) {
  db_hash u;
  common::add_fields(u, "id", "int");
  common::add_fields(u, "n", "int");
  common::set_index(u, "id");
  common::setup_db(u, 10);
  common::insert_el(u, "id", 0);
  // The insertion still gives a current slot, so the following insertion into n is accepted, but
  // the slot is neither counted nor met by a search or a walk.
  EXPECT_NE(u.current, 0);
  EXPECT_EQ(u.filled, 0);
  common::insert_el(u, "n", 77); // lands in a slot that stays empty
  EXPECT_FALSE(common::find_rec_int(u, 0));
  EXPECT_FALSE(common::move_rec(u, "first"));
  // A real key that later takes that slot starts with an empty record.
  std::int32_t k = 1;
  while (common::hash_start_slot(&k, 1, 10) != 1) ++k;
  // In a table of 10 slots, key 10 is the first that starts at slot 1, since 58130 leaves 0, and
  // that is the slot where the zero key wrote 77. Taking the slot must clear the whole record, or
  // the new key would inherit that number.
  common::insert_el(u, "id", k);
  EXPECT_EQ(common::get_el_int(u, "n"), 0);
  EXPECT_EQ(u.filled, 1);
}

TEST_F(Table, GrowthAt71stKeyKeepsEveryRecord) {
  testsupport::TempDir dir;
  testsupport::InDir in(dir.path());
  // Exactly 70 records reach 70 % of 100 slots without passing it, so nothing has grown yet; the
  // next new key doubles the table.
  for (int k = 1; k <= 70; ++k) put("ID" + std::to_string(k * 7919), k);
  EXPECT_EQ(t.entries, 100);
  auto r = capture_stdout([&] { put("new", 71); });
  EXPECT_EQ(token_lines(r.out), (std::vector<Tokens>{{"table", "expanded", "from", "100", "to", "200", "records"}}));
  EXPECT_EQ(t.entries, 200);
  EXPECT_EQ(t.filled, 71);
  // The growth happens during the insertion of the key, and the current record must be the new one
  // in the larger table. Otherwise the number 71 would land in another record. Text comes back
  // filled with blanks to 25 characters.
  EXPECT_EQ(common::get_el_char(t, "OrigID"), "new" + std::string(22, ' '));
  for (int k = 1; k <= 70; ++k) EXPECT_EQ(ren_of("ID" + std::to_string(k * 7919)), k);
  EXPECT_EQ(ren_of("new"), 71);
  // Growth leaves nothing in the working directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Table, GrowthGivesTheLayoutOfReloadingTheDataFile) {
  // The rebuild inserts the old slots in slot order, as loading the table's data file does.
  testsupport::TempDir dir;
  testsupport::InDir in(dir.path());
  for (int k = 1; k <= 70; ++k) put("K" + std::to_string(k * 104729 % 100003), k);
  common::write_setup(t, "setup");
  common::write_data(t, "data");
  // The file is loaded with 200 slots, the size expand_db chooses for a table of 100, so that the
  // two tables can be compared slot by slot.
  db_hash u;
  common::read_setup(u, "setup");
  common::read_data(u, "data", {}, 200);
  auto r = capture_stdout([&] { common::expand_db(t); });
  EXPECT_EQ(token_lines(r.out), (std::vector<Tokens>{{"table", "expanded", "from", "100", "to", "200", "records"}}));
  // Equal matrices mean that every record has the same slot in both. This depends on the order of
  // insertion, since colliding keys are placed in the order they arrive.
  EXPECT_EQ(t.records.vec(), u.records.vec());
  EXPECT_EQ(t.current, u.current);
  // An explicit capacity too small for the records grows again on the way.
  r = capture_stdout([&] { common::expand_db(t, 20); });
  // Each size takes records up to 70 %: 20 slots hold 14, 40 hold 28 and 80 hold 56, so the
  // rebuild doubles at the 15th, 29th and 57th record. 160 slots have room for 112, enough for the
  // 70.
  EXPECT_EQ(token_lines(r.out), (std::vector<Tokens>{{"table", "expanded", "from", "200", "to", "20", "records"},
                                                     {"table", "expanded", "from", "20", "to", "40", "records"},
                                                     {"table", "expanded", "from", "40", "to", "80", "records"},
                                                     {"table", "expanded", "from", "80", "to", "160", "records"}}));
  EXPECT_EQ(t.entries, 160);
  EXPECT_EQ(t.filled, 70);
  for (int k = 1; k <= 70; ++k) EXPECT_EQ(ren_of("K" + std::to_string(k * 104729 % 100003)), k);
}

TEST_F(Table, ManyKeysThroughManyGrowths) {
  std::map<std::string, std::int32_t> ref;
  // Output is captured only to keep the growth messages out of the test log. Starting from 100,
  // nine doublings lead to 51200 slots, as 25600 admit only 17920 records.
  capture_stdout([&] {
    for (int k = 0; k < 20000; ++k) {
      const std::string key = "HOL" + std::to_string(840000000 + k * 37);
      put(key, k);
      ref[key] = k;
    }
  });
  EXPECT_EQ(t.filled, 20000);
  EXPECT_LE(static_cast<double>(t.filled), 0.7 * t.entries);
  // The check runs after all insertions, so each record has been through every growth that
  // followed it.
  for (const auto& [key, v] : ref) ASSERT_EQ(ren_of(key), v) << key;
  EXPECT_FALSE(common::find_rec(t, "HOL1"));
}

TEST_F(Table, ElementFailuresPrintTheirMessage) {
  struct Case {
    const char* what;
    std::function<void(db_hash&)> act;
    std::vector<Tokens> lines;
  };
  // Several cases break more than one rule and so fix the order of the checks: the field's name
  // first, then its type, then whether a record is current. Reading "xx" from a table without a
  // current record, for instance, reports the unknown field.
  const std::vector<Case> cases = {
      {"non-index first", [](db_hash& t) { common::insert_el(t, "ren", 1); },
       {{"db_hash:", "insertion", "of", "non-index", "field", "before", "any", "index", "entry"}}},
      {"unknown field", [](db_hash& t) { common::insert_el(t, "xx", 1); },
       {{"db_hash:", "field", "xx", "nonexistent"}}},
      {"int into text", [](db_hash& t) { common::insert_el(t, "OrigID", 1); },
       {{"insert_el_char:", "field", "OrigID", "not", "integer"}}},
      {"text into int", [](db_hash& t) { common::insert_el(t, "ren", "a"); },
       {{"insert_el_char:", "field", "ren", "not", "alphanumeric"}}},
      {"real into int", [](db_hash& t) { common::insert_el(t, "ren", 1.5f); },
       {{"insert_el_char:", "field", "ren", "not", "real"}}},
      {"get int absent", [](db_hash& t) { common::find_rec(t, "none"); common::get_el_int(t, "ren"); },
       {{"get_el_integer:", "current", "=", "0"}}},
      {"get int unknown", [](db_hash& t) { common::get_el_int(t, "xx"); },
       {{"get_el_int:", "field", "xx", "nonexistent"}}},
      {"get int of text", [](db_hash& t) { common::get_el_int(t, "OrigID"); },
       {{"get_el_char:", "field", "OrigID", "not", "integer"}}},
      {"get char of int", [](db_hash& t) { common::get_el_char(t, "ren"); },
       {{"insert_el_char:", "field", "ren", "not", "alphanumeric"}}},
      {"get char absent", [](db_hash& t) { common::get_el_char(t, "OrigID"); },
       {{"get_el_char:", "current", "=", "0"}}},
      {"get real of int", [](db_hash& t) { common::get_el_real(t, "ren"); },
       {{"insert_el_char:", "field", "ren", "not", "real"}}},
      {"insert before setup", [](db_hash& t) { declare(t); common::insert_el(t, "OrigID", "a"); },
       {{"incorrect", "state", "for", "subroutine/function", "insert_el"}, {"the", "status", "is", "1", "and", "should", "be", ">", "1"}}},
      {"move before setup", [](db_hash& t) { declare(t); common::move_rec(t, "first"); },
       {{"incorrect", "state", "for", "move_rec"}, {"current", "state", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db_hash u;
    // The table is set up but empty, so no record is current unless the action inserts a key. The
    // two cases about calls before setup declare it again to return to the earlier state.
    declare(u);
    common::setup_db(u, 10);
    auto r = capture_stdout([&] { c.act(u); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(token_lines(r.out), c.lines);
  }
}

TEST_F(Table, WalkInSlotOrder) {
  put("b", 2);
  put("a", 1);
  put("c", 3);
  std::vector<std::int32_t> slots;
  // The usual walk: "first" goes to the first filled slot, "next" to the following one, and false
  // ends the loop. Order follows the slots, not the insertions b, a, c.
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) slots.push_back(t.current);
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_TRUE(std::is_sorted(slots.begin(), slots.end()));
  // next on the last record keeps it current.
  EXPECT_FALSE(common::move_rec(t, "next"));
  EXPECT_EQ(t.current, slots.back());
  std::vector<std::int32_t> back;
  // The same walk from the other end must meet the same records in reverse; it leaves the first
  // record current, which the last check on t relies on.
  for (bool more = common::move_rec(t, "last"); more; more = common::move_rec(t, "prev")) back.push_back(t.current);
  EXPECT_EQ(back, std::vector<std::int32_t>(slots.rbegin(), slots.rend()));
  // Directions are case-sensitive. An unknown one prints a message and returns false but neither
  // stops the run nor moves the current record.
  auto r = capture_stdout([&] { EXPECT_FALSE(common::move_rec(t, "First")); });
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(token_lines(r.out), (std::vector<Tokens>{{"move_rec:", "unknown", "direction:", "First"}}));
  EXPECT_EQ(t.current, slots.front());

  db_hash empty;
  declare(empty);
  common::setup_db(empty, 5);
  EXPECT_FALSE(common::move_rec(empty, "last"));
  EXPECT_EQ(empty.current, 0);
}

TEST_F(Table, PrintEntryAndTable) {
  put("A12", 5);
  auto r = capture_stdout([&] { common::print_entry(t); });
  EXPECT_EQ(r.out, "A12 5\n");
  r = capture_stdout([&] { common::print_entry(t, "(4i12)"); });
  // The words: "A12 " and six words of blanks, then 5.
  const std::int32_t a12 = word_of("A12 "), blanks = word_of("    ");
  std::string want;
  // With a format given, the record's words are written as plain integers, text included. Eight
  // words at four a line make two lines.
  for (std::int32_t w : {a12, blanks, blanks, blanks, blanks, blanks, blanks, 5}) want += std::to_string(w) + ' ';
  Tokens got;
  for (const auto& l : token_lines(r.out)) got.insert(got.end(), l.begin(), l.end());
  EXPECT_EQ(got, tokens_of(want));
  EXPECT_EQ(lines_of(r.out).size(), 2u); // one write, its format taken twice

  db_hash u;
  common::add_fields(u, "id", "int");
  common::add_fields(u, "w", "real");
  common::set_index(u, "id");
  common::setup_db(u, 10);
  common::insert_el(u, "id", 3);
  common::insert_el(u, "w", 0.5f);
  // The last argument asks for the heading line of field names; without a format, reals are
  // printed with four decimals.
  r = capture_stdout([&] { common::print_db(u, std::nullopt, 6, true); });
  EXPECT_EQ(r.out, "id w\n3 0.5000\n");

  db_hash none;
  r = capture_stdout([&] { common::print_entry(none); });
  EXPECT_EQ(token_lines(r.out), (std::vector<Tokens>{{"print_entry:", "empty", "table"}}));
}

TEST_F(Table, SortedTableAdmitsNoKeyOperations) {
  put("b", 2);
  put("a", 1);
  // Without a list of fields the sort goes by the index. It moves records away from the slots
  // their keys hash to, so afterwards a search by key could miss them and is refused through the
  // state.
  common::sort_db_fields(t);
  EXPECT_EQ(t.status, common::db_sorted);
  auto r = capture_stdout([&] { common::find_rec(t, "a"); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(token_lines(r.out), (std::vector<std::vector<std::string>>{
                                    {"incorrect", "state", "for", "subroutine/function", "insert_el"},
                                    {"the", "status", "is", "3", "and", "should", "be", "2"}}));
  r = capture_stdout([&] { common::get_el_int(t, "ren"); });
  EXPECT_TRUE(r.stopped);
  // Walking, printing and non-index insertion still work, in sorted order.
  ASSERT_TRUE(common::move_rec(t, "first"));
  // Insertion into a field other than the index needs only a current record, which the walk
  // supplies, so it works in a sorted table.
  common::insert_el(t, "ren", 10);
  r = capture_stdout([&] { common::print_db(t); });
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.out, "a 10\nb 2\n");
}

// ---- Files ----

TEST_F(Table, LayoutAndDataFiles) {
  testsupport::TempDir dir;
  testsupport::InDir in(dir.path());
  put("A1", 11);
  put("B2", 22);
  common::write_setup(t, "lay");
  // The first line holds, among others, the number of fields, the capacity, the record length in
  // words and, last, the number of the index field. After the names comes one line per field:
  // type, length, first and last word.
  EXPECT_EQ(dir.read("lay"), "         2       100         8         2         1\n"
                             "OrigID  \n"
                             "ren     \n"
                             "         1        25         1         7\n"
                             "         2         1         8         8\n");
  common::write_data(t, "txt");
  common::write_data(t, "bin", "b");
  // Text form: the count, then six words a line in 12 columns.
  const auto lines = lines_of(dir.read("txt"));
  // One line for the count and two for each of the two records: six words of 12 columns give 72
  // characters, and the two words left give 24.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "         2");
  EXPECT_EQ(lines[1].size(), 72u);
  EXPECT_EQ(lines[2].size(), 24u);
  // Binary form: one record with the count, then one per record of 8 words.
  EXPECT_EQ(std::filesystem::file_size(dir / "bin"), (4 + 8) + 2 * (32 + 8));

  for (const char* mode : {"", "bin"}) {
    SCOPED_TRACE(mode);
    db_hash u;
    common::read_setup(u, "lay");
    // Reading the layout restores the declaration only; the table accepts keys after read_data has
    // set it up and filled it.
    EXPECT_EQ(u.status, common::db_declaring);
    EXPECT_EQ(u.nfields, 2);
    EXPECT_EQ(u.index, 1);
    EXPECT_EQ(u.reclen, 8);
    EXPECT_EQ(u.name(2), "ren     ");
    EXPECT_EQ(u.field(1).length, 25);
    EXPECT_EQ(u.field(2).pos1, 8);
    // Giving the capacity of the original table, 100, makes the matrices comparable word by word;
    // a size derived from the count would place the records elsewhere.
    common::read_data(u, *mode ? "bin" : "txt", mode, 100);
    EXPECT_EQ(u.status, common::db_entries);
    EXPECT_EQ(u.records.vec(), t.records.vec());
    EXPECT_TRUE(common::find_rec(u, "B2"));
    EXPECT_EQ(common::get_el_int(u, "ren"), 22);
  }
}

TEST_F(Table, DataFileWithoutCapacityAndShortFile) {
  testsupport::TempDir dir;
  testsupport::InDir in(dir.path());
  for (int k = 1; k <= 8; ++k) put("R" + std::to_string(k), k);
  common::write_setup(t, "lay");
  common::write_data(t, "data");
  db_hash u;
  common::read_setup(u, "lay");
  common::read_data(u, "data");
  // Without a given capacity the size comes from the count in the file. Eight records just fit 12
  // slots, whose limit is 8.4, so this load does not grow.
  EXPECT_EQ(u.entries, 12); // 8 / 0.8 + 2
  EXPECT_EQ(u.filled, 8);
  for (int k = 1; k <= 8; ++k) {
    ASSERT_TRUE(common::find_rec(u, "R" + std::to_string(k)));
    EXPECT_EQ(common::get_el_int(u, "ren"), k);
  }

  // 100 records get 127 slots, 80 % of which is beyond the 70 % limit: the load grows once.
  db_hash big;
  declare(big);
  common::setup_db(big, 200);
  for (int k = 1; k <= 100; ++k) {
    common::insert_el(big, "OrigID", "B" + std::to_string(k));
    common::insert_el(big, "ren", k);
  }
  common::write_data(big, "big");
  db_hash w;
  // The layout file of the small table serves here too, because both tables were declared with the
  // same fields.
  common::read_setup(w, "lay");
  auto g = capture_stdout([&] { common::read_data(w, "big"); });
  // 100 / 0.8 + 2 = 127 slots, and 70 % of them is 88.9, so the 89th record triggers the one
  // doubling to 254.
  EXPECT_EQ(token_lines(g.out), (std::vector<Tokens>{{"table", "expanded", "from", "127", "to", "254", "records"}}));
  EXPECT_EQ(w.filled, 100);
  for (int k = 1; k <= 100; ++k) {
    ASSERT_TRUE(common::find_rec(w, "B" + std::to_string(k)));
    EXPECT_EQ(common::get_el_int(w, "ren"), k);
  }

  // A file announcing 5 records that holds 3.
  std::string text = "         5\n";
  // Each line is a whole record of eight words: one nonzero key word, six zeros and the number.
  // What is wrong is only the count above them, so the message must tell the records read from
  // those announced.
  for (int k = 1; k <= 3; ++k) text += std::to_string(k * 1000) + " 0 0 0 0 0 0 " + std::to_string(k) + "\n";
  dir.write("short", text);
  db_hash v;
  common::read_setup(v, "lay");
  auto r = capture_stdout([&] { common::read_data(v, "short"); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(token_lines(r.out), (std::vector<Tokens>{{"read_data", "unsuccessful"},
                                                     {"read", "3", "instead", "of", "5", "entries"}}));
}

TEST_F(Table, FileFailures) {
  testsupport::TempDir dir;
  testsupport::InDir in(dir.path());
  put("A", 1);
  common::write_setup(t, "lay");
  common::write_data(t, "data");
  db_hash fresh;
  declare(fresh);
  // A table that is declared but not set up has no records to describe, so both writers refuse it
  // with the same message.
  auto r = capture_stdout([&] { common::write_setup(fresh, "x"); });
  EXPECT_EQ(token_lines(r.out), (std::vector<Tokens>{{"write_setup:", "status", "<", "2"}}));
  r = capture_stdout([&] { common::write_data(fresh, "x"); });
  EXPECT_EQ(token_lines(r.out), (std::vector<Tokens>{{"write_setup:", "status", "<", "2"}}));
  // This table is already set up and in use. Loading is accepted only in the state that read_setup
  // leaves, so it stops before touching the records.
  r = capture_stdout([&] { common::read_data(t, "data"); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(token_lines(r.out), (std::vector<Tokens>{{"read_setup:", "setup", "not", "read"}}));

  // A layout whose index names no field, or whose key runs past the record, is refused.
  const std::string bad_index = "         1       100         8         1         2\nOrigID  \n"
                                "         1        25         1         7\n";
  const std::string bad_pos = "         1       100         4         1         1\nOrigID  \n"
                              "         1        25         1         7\n";
  // The first text names field 2 as the index of a layout with one field; the second gives records
  // of 4 words to a key that ends at word 7. Used as they are, both would lead to reads outside
  // the arrays.
  for (const auto& text : {bad_index, bad_pos}) {
    dir.write("bad", text);
    db_hash u;
    r = capture_stdout([&] { common::read_setup(u, "bad"); });
    EXPECT_TRUE(r.stopped);
    EXPECT_NE(r.out.find("bad"), std::string::npos) << r.out;
  }
}

// ---- Sorting ----

TEST_F(Table, SortDbNumbersInWalkOrder) {
  const std::vector<std::string> keys = {"pear", "apple", "Zebra", "fig", "apple2", "b"};
  // All numbers start at 0, so any number seen later was assigned by sort_db.
  for (std::size_t k = 0; k < keys.size(); ++k) put(keys[k], 0);
  // Without the option: numbered in slot order, state unchanged.
  common::sort_db(t, "ren");
  EXPECT_EQ(t.status, common::db_entries);
  std::vector<std::pair<std::int32_t, std::string>> by_slot;
  for (const auto& k : keys) {
    ASSERT_TRUE(common::find_rec(t, k));
    // The slot comes first in the pair, so sorting the pairs gives the order of the walk, against
    // which the numbers 1 to 6 are checked.
    by_slot.emplace_back(t.current, k);
  }
  std::sort(by_slot.begin(), by_slot.end());
  for (std::size_t i = 0; i < by_slot.size(); ++i) EXPECT_EQ(ren_of(by_slot[i].second), static_cast<int>(i) + 1);

  // With "sort": by text, character code order.
  auto r = capture_stdout([&] { common::sort_db(t, "ren", "sort"); });
  // The numbers are given after the records have been rearranged, so they follow the text: "Zebra"
  // is 1 because capitals come before small letters, and "apple" precedes "apple2".
  EXPECT_EQ(token_lines(r.out), (std::vector<Tokens>{{"table", "with", "6", "elements", "sorted"}}));
  EXPECT_EQ(t.status, common::db_sorted);
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  // The result is checked through print_db, as a sorted table no longer admits the search that
  // ren_of makes.
  r = capture_stdout([&] { common::print_db(t); });
  std::string want;
  for (std::size_t i = 0; i < sorted.size(); ++i) want += sorted[i] + " " + std::to_string(i + 1) + "\n";
  EXPECT_EQ(r.out, want);
}

TEST(DbHashSort, FieldsListOrderAndTypes) {
  db_hash t;
  common::add_fields(t, "id", "int");
  common::add_fields(t, "grp", "char", 2);
  common::add_fields(t, "v", "real");
  common::set_index(t, "id");
  common::setup_db(t, 20);
  struct Row { std::int32_t id; const char* grp; float v; };
  const Row rows[] = {{5, "b", -1.0f}, {-3, "a", 2.0f}, {8, "b", -0.5f}, {2, "a", -4.0f}, {1, "c", 0.0f}};
  for (const auto& x : rows) {
    common::insert_el(t, "id", x.id);
    common::insert_el(t, "grp", x.grp);
    common::insert_el(t, "v", x.v);
  }
  auto ids = [&] {
    std::vector<std::int32_t> r;
    // The id is the index and therefore lies in word 1, so it is read straight from the record.
    for (bool m = common::move_rec(t, "first"); m; m = common::move_rec(t, "next")) r.push_back(t.records(1, t.current));
    return r;
  };
  // A text sort then an integer sort: each uses its own types.
  common::sort_db_fields(t, "grp v");
  // Fields are compared in the order listed: group a holds -4 and 2 (ids 2 and -3), group b -1 and
  // -0.5 (ids 5 and 8), and c comes last. The negative values show that reals are compared as
  // numbers.
  EXPECT_EQ(ids(), (std::vector<std::int32_t>{2, -3, 5, 8, 1}));
  // A table already sorted can be sorted again, here with "d" for descending order; the sign of -3
  // counts, so it comes last.
  common::sort_db_fields(t, "id", "d");
  EXPECT_EQ(ids(), (std::vector<std::int32_t>{8, 5, 2, 1, -3}));
  common::sort_db_fields(t, " v ");
  EXPECT_EQ(ids(), (std::vector<std::int32_t>{2, 5, 8, 1, -3}));

  // One unknown name in the list stops the sort, even though the name before it is a field.
  auto r = capture_stdout([&] { common::sort_db_fields(t, "grp nope"); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(token_lines(r.out), (std::vector<Tokens>{{"sort_db:", "field", "nope", "not", "found"}}));
  db_hash fresh;
  r = capture_stdout([&] { common::sort_db_fields(fresh); });
  EXPECT_EQ(token_lines(r.out), (std::vector<Tokens>{{"sort_db:", "database", "not", "set", "yet"}}));
}

TEST(DbHashSort, SplitWords) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const Case cases[] = {{"  ab   cd  ", {"ab", "cd"}}, {"a bc d", {"a", "bc", "d"}}, {"   ", {}}, {"", {}}};
  for (const auto& c : cases) {
    std::vector<std::string> w;
    // The count starts at -1 so that the cases without words show that split_words sets it to 0
    // and does not leave it untouched.
    std::int32_t n = -1;
    common::split_words(c.text, w, n);
    EXPECT_EQ(w, c.words) << c.text;
    EXPECT_EQ(n, static_cast<std::int32_t>(c.words.size()));
  }
}

TEST(DbHashState, OrigIdTable) {
  rt::reset_modules();
  common::declare_origid_table();
  // This is the table shared through the module state. The reference is taken once and used after
  // the reset as well, which shows that the reset empties the same object.
  db_hash& t = common::db_state().origid;
  common::setup_db(t, 100);
  // It has the layout of the other tests' table: seven words for OrigID and one for ren.
  EXPECT_EQ(t.reclen, 8);
  common::insert_el(t, "OrigID", "X");
  common::insert_el(t, "ren", 1);
  EXPECT_TRUE(common::find_rec(t, "X"));
  rt::reset_modules();
  EXPECT_EQ(t.status, common::db_uninitialized);
  EXPECT_EQ(t.records.size(), 0);
}

} // namespace
