/*
 * Checks the raw PDF object model: the typed value, the byte string used for dictionary keys, and
 * the sorted map in which dictionaries keep their entries. The tests build values by hand, or turn
 * a list of key and integer pairs into a map with from_file and read it back through contents as a
 * list whose order can be compared. std::string and std::map serve as models for the key and the
 * map, so a difference from either one is a failure. Copies are tested by changing one side and
 * then reading the other.
 */
#include "tavlo/parser/raw/pdf_object.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tavlo::parser::raw {
namespace {

// An accessor for the wrong alternative gives null or an empty optional. dict_of is wider than
// as_dict, as it also reaches the dictionary inside a stream. as_number takes integers and reals,
// so 3 reads as 3.0, while as_int refuses 2.5 rather than cutting it to 2.
TEST(PdfObject, AccessorsMatchTheAlternative) {
  PdfDict d;
  d.entries["Type"] = PdfObject::name("Page");
  d.entries["Count"] = PdfObject(int64_t{3});
  PdfObject dict(d);
  ASSERT_NE(dict.as_dict(), nullptr);
  EXPECT_EQ(*dict.dict_of()->get("Type")->as_name(), "Page");
  EXPECT_EQ(dict.dict_of()->get("Count")->as_number(), 3.0);
  EXPECT_EQ(dict.dict_of()->get("Missing"), nullptr);
  EXPECT_EQ(dict.as_stream(), nullptr);

  PdfObject stream(PdfStream{d, {1, 2, 3}});
  EXPECT_EQ(stream.as_dict(), nullptr);
  EXPECT_EQ(stream.dict_of()->entries.size(), 2u);

  PdfObject ref(ObjectId{12, 0});
  EXPECT_EQ(ref.as_ref()->to_string(), "(12, 0)");
  EXPECT_FALSE(ref.as_int().has_value());
  EXPECT_TRUE(PdfObject().is_null());
  EXPECT_EQ(PdfObject(2.5).as_number(), 2.5);
  EXPECT_FALSE(PdfObject(2.5).as_int().has_value());
}

TEST(PdfObject, KeysIterateInByteOrder) {
  PdfDict d;
  d.entries["b"] = PdfObject();
  d.entries["\xE9"] = PdfObject();  // a high byte sorts after ASCII
  d.entries["A"] = PdfObject();
  std::string order;
  // The keys join in iteration order: 0x41, 0x62, 0xE9. Compared as signed chars, 0xE9 would be
  // negative and come first.
  for (const auto& [k, v] : d.entries) order += k;
  EXPECT_EQ(order, "Ab\xE9");
}

TEST(PdfObject, CloneIsDeep) {
  PdfArray a;
  a.items.push_back(PdfObject::string("x"));
  PdfObject original(a);
  PdfObject copy = original.clone();
  // The copy's vector is emptied in place. Were its storage shared with the original, the size
  // read below would be 0.
  std::get<PdfArray>(copy.value()).items.clear();
  EXPECT_EQ(original.as_array()->items.size(), 1u);
}

// Names of every length around the in-place limit, with zero and high bytes, against std::string:
// contents, order, and every copy and move between the two forms.
TEST(NameBytes, ActsAsTheStringItHolds) {
  std::vector<std::string> names;
  for (size_t n : {0, 1, 7, 14, 15, 16, 17, 31, 300}) {
    std::string s;
    // The index falls by one modulo 4 at each step and n sets where it starts: for n = 7 the bytes
    // run 0xFF, 'z', 0, 'A', 0xFF and so on. Lengths equal modulo 4 start alike, so the 7-byte
    // name is a prefix of the 15-byte one and length alone decides their order.
    for (size_t i = 0; i < n; ++i) s += static_cast<char>("A\0z\xFF"[(i * 7 + n) % 4]);
    names.push_back(s);
  }
  names.push_back(std::string(15, '\xFF'));
  // A length found by searching for a terminating zero would come out as 0 here.
  names.push_back(std::string(16, '\0'));
  for (const std::string& a : names) {
    const NameBytes name(a);
    ASSERT_EQ(name.view(), a) << a.size();
    EXPECT_EQ(name.size(), a.size());
    EXPECT_EQ(name.str(), a);
    EXPECT_EQ(std::string(name.begin(), name.end()), a);
    for (const std::string& b : names) {
      EXPECT_EQ(name == NameBytes(b), a == b) << a.size() << " " << b.size();
      EXPECT_EQ(name < NameBytes(b), a < b) << a.size() << " " << b.size();
      // The signs are compared, not the numbers, since std::string promises no particular
      // magnitude.
      EXPECT_EQ(name.compare(b) < 0, a.compare(b) < 0);

      // The target already holds b, so assignment has to replace content of another length, from
      // 300 bytes over none to none over 300.
      NameBytes copied(b);
      copied = name;
      EXPECT_EQ(copied.view(), a);
      NameBytes source(a);
      NameBytes moved(b);
      moved = std::move(source);
      EXPECT_EQ(moved.view(), a);
      EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
    }
    NameBytes source(a);
    const NameBytes taken(std::move(source));
    EXPECT_EQ(taken.view(), a);
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
    NameBytes self(a);
    // A second name for the same object turns the next two assignments into a self-copy and a
    // self-move. Both must keep the value, although a move between two objects leaves its source
    // empty.
    NameBytes& alias = self;
    self = static_cast<const NameBytes&>(alias);
    self = std::move(alias);
    EXPECT_EQ(self.view(), a);
  }
}

// Long keys (held out of place) sort, repeat and look up like short ones.
TEST(PdfDictMap, LongKeysBehaveAsShortOnes) {
  const std::string long_a(40, 'a');
  const std::string long_b = long_a + "b";
  std::vector<PdfDictMap::value_type> items;
  for (const std::string& k : {long_b, std::string("a"), long_a, long_b, std::string(15, 'a')}) {
    // The value is the position in the list, because size() is read before the element is added.
    // The two long_b entries get 0 and 3, and 3 has to survive.
    items.emplace_back(k, PdfObject(static_cast<int64_t>(items.size())));
  }
  const PdfDictMap map = PdfDictMap::from_file_order(items);
  std::vector<std::pair<std::string, int64_t>> got;
  for (const auto& [k, v] : map) got.emplace_back(k.str(), v.as_int().value_or(-1));
  const std::vector<std::pair<std::string, int64_t>> expected = {
      {"a", 1}, {std::string(15, 'a'), 4}, {long_a, 2}, {long_b, 3}};
  EXPECT_EQ(got, expected);
  ASSERT_NE(map.find(long_b), map.end());
  EXPECT_EQ(map.find(long_b)->second.as_int(), 3);
  // This key is as long as long_b and differs from it in the last byte alone, so a comparison that
  // stopped early would report a false match.
  EXPECT_EQ(map.find(long_a + "c"), map.end());
}

using Entries = std::vector<std::pair<std::string, int64_t>>;

PdfDictMap from_file(const Entries& entries) {
  std::vector<PdfDictMap::value_type> items;
  for (const auto& [k, v] : entries) items.emplace_back(k, PdfObject(v));
  return PdfDictMap::from_file_order(items);
}

// A value that is not an integer comes out as -1, which lets the std::map test below record nulls
// as plain numbers.
Entries contents(const PdfDictMap& map) {
  Entries out;
  for (const auto& [k, v] : map) out.emplace_back(k, v.as_int().value_or(-1));
  return out;
}

// The values tell repeats apart: K comes with 1, 2 and 3 between other keys, and 3 must be the one
// left. A sort that let equal keys change places could keep another.
TEST(PdfDictMap, FromFileOrderSortsAndKeepsTheLastOfARepeatedKey) {
  struct Case {
    const char* what;
    Entries file_order;
    Entries expected;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one", {{"A", 1}}, {{"A", 1}}},
      {"sorted bytewise, high bytes last",
       {{"b", 1}, {"\xE9", 2}, {"A", 3}, {"", 4}, {"Ab", 5}},
       {{"", 4}, {"A", 3}, {"Ab", 5}, {"b", 1}, {"\xE9", 2}}},
      {"repeat keeps the last", {{"A", 1}, {"B", 2}, {"A", 3}}, {{"A", 3}, {"B", 2}}},
      {"three of one key among others",
       {{"K", 1}, {"A", 0}, {"K", 2}, {"Z", 9}, {"K", 3}},
       {{"A", 0}, {"K", 3}, {"Z", 9}}},
      {"every key repeated", {{"B", 1}, {"A", 2}, {"B", 3}, {"A", 4}}, {{"A", 4}, {"B", 3}}},
      {"only one key", {{"X", 5}, {"X", 6}, {"X", 7}, {"X", 8}}, {{"X", 8}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contents(from_file(c.file_order)), c.expected) << c.what;
  }

  // More keys than fit the sort's inline buffer: 100 keys in reverse, each given twice.
  Entries many, expected;
  // K007 gets 7 in the first round and 107 in the second, so the expected value is 100 + k and a
  // first-round value left behind shows up.
  for (int round = 0; round < 2; ++round) {
    for (int k = 99; k >= 0; --k) many.emplace_back(fmt::format("K{:03}", k), round * 100 + k);
  }
  for (int k = 0; k < 100; ++k) expected.emplace_back(fmt::format("K{:03}", k), 100 + k);
  EXPECT_EQ(contents(from_file(many)), expected);
}

// Mixed insertions against std::map, the container the dictionaries used to be: same entries in
// the same order, same values kept or replaced.
TEST(PdfDictMap, InsertionsBehaveAsAStdMap) {
  // The fixed seed lets a failing sequence of steps be run again.
  std::mt19937 rng(7);
  PdfDictMap map;
  std::map<std::string, int64_t> reference;
  for (int step = 0; step < 2000; ++step) {
    // One or two copies of one of six letters make 12 possible keys, so over 2000 steps present
    // keys are hit about as readily as absent ones are filled.
    const std::string key(1 + rng() % 2, static_cast<char>('a' + rng() % 6));
    const auto value = static_cast<int64_t>(step);
    switch (rng() % 4) {
      case 0: {
        // For a present key emplace reports false and keeps the older value, the opposite of
        // insert_or_assign below, which replaces it and reports false as well.
        const bool inserted = map.emplace(key, PdfObject(value)).second;
        EXPECT_EQ(inserted, reference.emplace(key, value).second);
        break;
      }
      case 1: {
        const bool inserted = map.insert_or_assign(key, PdfObject(value)).second;
        EXPECT_EQ(inserted, reference.insert_or_assign(key, value).second);
        break;
      }
      case 2: {
        // operator[] on an absent key inserts a null; the map stands in -1 for it
        const bool absent = !reference.count(key);
        const PdfObject& got = map[key];
        if (absent) {
          EXPECT_TRUE(got.is_null());
          reference[key] = -1;
        } else {
          // A null left by an earlier operator[] reads as -1 here, the number that reference holds
          // for it.
          EXPECT_EQ(got.as_int().value_or(-1), reference[key]);
        }
        break;
      }
      default:
        // Clearing happens in about one step of 200, often enough to refill from empty several
        // times and rare enough for the map to fill up in between.
        if (rng() % 50 == 0) {
          map.clear();
          reference.clear();
        }
    }
    ASSERT_EQ(map.size(), reference.size());
  }
  EXPECT_EQ(contents(map), Entries(reference.begin(), reference.end()));
  EXPECT_EQ(map.empty(), reference.empty());
}

TEST(PdfDictMap, FindsPresentKeysOnly) {
  const PdfDictMap map = from_file({{"B", 1}, {"Type", 2}, {"Typo", 3}, {"b", 4}});
  struct Case {
    std::string key;
    int64_t expected;  // 0: absent
  };
  // The absent keys fall before the first entry (""), between entries ("C", "TypeX") and after the
  // last ("c"). "Typ" and "Types" are a shorter and a longer neighbour of stored keys. Stored
  // values start at 1, which leaves 0 free to mean absent.
  const Case cases[] = {
      {"B", 1},     {"Type", 2},  {"Typo", 3}, {"b", 4}, {"", 0},     {"A", 0},    {"Typ", 0},
      {"Types", 0}, {"TypeX", 0}, {"C", 0},    {"c", 0}, {"\xE9", 0}, {"type", 0}, {"Bb", 0},
  };
  for (const Case& c : cases) {
    auto it = map.find(c.key);
    if (c.expected == 0) {
      EXPECT_EQ(it, map.end()) << c.key;
    } else {
      ASSERT_NE(it, map.end()) << c.key;
      EXPECT_EQ(it->second.as_int(), c.expected) << c.key;
    }
  }
  EXPECT_EQ(PdfDictMap().find("A"), PdfDictMap().end());
  PdfDict dict;
  dict.entries = map;
  EXPECT_EQ(dict.get("Typo")->as_int(), 3);
  EXPECT_EQ(dict.get("Typ"), nullptr);
}

TEST(PdfDictMap, EqualityComparesKeysAndValues) {
  struct Case {
    const char* what;
    Entries a, b;
    bool equal;
  };
  const Case cases[] = {
      {"both empty", {}, {}, true},
      {"file order does not matter", {{"A", 1}, {"B", 2}}, {{"B", 2}, {"A", 1}}, true},
      {"a repeat replaced", {{"A", 0}, {"A", 1}}, {{"A", 1}}, true},
      {"value differs", {{"A", 1}}, {{"A", 2}}, false},
      {"key differs", {{"A", 1}}, {{"a", 1}}, false},
      {"extra key", {{"A", 1}}, {{"A", 1}, {"B", 1}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(from_file(c.a) == from_file(c.b), c.equal) << c.what;
  }
}

TEST(PdfObject, StreamsCopyDeeplyAndCompareByContent) {
  PdfDict d;
  d.entries["Length"] = PdfObject(int64_t{3});
  const PdfObject original(PdfStream{d, {1, 2, 3}});
  PdfObject copy = original.clone();
  PdfObject assigned;
  assigned = original;
  for (PdfObject* other : {&copy, &assigned}) {
    ASSERT_NE(other->as_stream(), nullptr);
    // Different addresses show that each object owns its stream, while the next line shows that
    // equality looks at content and not at the address.
    EXPECT_NE(other->as_stream(), original.as_stream());
    EXPECT_EQ(*other, original);
  }

  // One copy gets a changed body and the other a changed dictionary, so the inequalities below
  // test both parts of a stream's equality separately.
  std::get<StreamBox>(copy.value()).get()->data.push_back(4);
  std::get<StreamBox>(assigned.value()).get()->dict.entries["Length"] = PdfObject(int64_t{4});
  EXPECT_EQ(original.as_stream()->data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(original.dict_of()->get("Length")->as_int(), 3);
  EXPECT_NE(copy, original);
  EXPECT_NE(assigned, original);
  // Both are empty, yet the kind of object counts in the comparison.
  EXPECT_NE(PdfObject(PdfStream{}), PdfObject(PdfDict{}));
  EXPECT_EQ(PdfObject(PdfStream{}), PdfObject(PdfStream{}));
}

}  // namespace
}  // namespace tavlo::parser::raw
