// The kept entries are what every save hands the writer: each section's
// pieces joined by commas must be that section's entries in key order, as
// written from scratch, whatever came, changed and went, and however the
// runs grew, split and merged on the way.
#include "games/kept_entries.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace cv {
namespace {

constexpr std::size_t kSections = 3;

using Model = std::map<std::string, KeptEntries::Entries>;

std::string key_of(const char* prefix, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%04d", prefix, i);
  return name;
}

// An entry as a file holds one; `size` pads it.
std::string entry(const std::string& key, int version, std::size_t size = 0) {
  return "\"" + key + "\":[" + std::to_string(version) + ",\"" + std::string(size, 'x') + "\"]";
}

std::string joined(const std::vector<StorePiecePtr>& pieces) {
  std::string out;
  for (const StorePiecePtr& piece : pieces) {
    if (!out.empty()) out += ',';
    out += piece->text();
  }
  return out;
}

std::string expected(const Model& model, std::size_t section) {
  std::string out;
  for (const auto& [key, entries] : model) {
    if (entries[section].empty()) continue;
    if (!out.empty()) out += ',';
    out += entries[section];
  }
  return out;
}

struct Kept {
  KeptEntries kept;
  Model model;
  // Each section's pieces as of the last check.
  std::array<std::vector<StorePiecePtr>, kSections> last;

  void put(const std::string& key, KeptEntries::Entries entries) {
    model[key] = entries;
    kept.put(key, std::move(entries));
  }
  void erase(std::string key) {  // a copy: the key may be the model's own
    model.erase(key);
    kept.erase(key);
  }
  // Checks every section; returns how many of its pieces were not there at the last check.
  std::size_t check() {
    EXPECT_EQ(kept.size(), model.size());
    std::size_t made = 0;
    for (std::size_t s = 0; s < kSections; ++s) {
      std::vector<StorePiecePtr> pieces = kept.pieces(s);
      EXPECT_EQ(joined(pieces), expected(model, s)) << "section " << s;
      std::set<const StorePiece*> before;
      for (const StorePiecePtr& piece : last[s]) before.insert(piece.get());
      for (const StorePiecePtr& piece : pieces) made += before.contains(piece.get()) ? 0 : 1;
      last[s] = std::move(pieces);
    }
    return made;
  }
};

// Entries in some sections only: a key with `i % 3 == 2` has none in the
// last, and every fifth none in the first.
KeptEntries::Entries entries_of(const std::string& key, int i, int version, std::size_t size = 0) {
  KeptEntries::Entries out;
  if (i % 5 != 0) out[0] = entry(key, version, size);
  out[1] = entry(key, version + 1, size);
  if (i % 3 != 2) out[2] = entry(key, version + 2, size);
  return out;
}

TEST(KeptEntries, EachSectionIsItsEntriesInKeyOrder) {
  struct Step {
    const char* name;
    std::function<void(Kept&)> change;
  };
  auto each = [](const char* prefix, int from, int to, int step, int version, std::size_t size = 0) {
    return [=](Kept& k) {
      for (int i = from; i < to; i += step) k.put(key_of(prefix, i), entries_of(key_of(prefix, i), i, version, size));
    };
  };
  auto erase_each = [](const char* prefix, int from, int to, int step) {
    return [=](Kept& k) {
      for (int i = from; i < to; i += step) k.erase(key_of(prefix, i));
    };
  };
  const Step steps[] = {
      {"nothing yet", [](Kept&) {}},
      {"keys in order", each("k", 0, 300, 1, 1)},
      {"keys out of order", each("k", 301, 600, 2, 1)},
      {"a key before all, one after all",
       [](Kept& k) {
         k.put("a", entries_of("a", 1, 1));
         k.put("z", entries_of("z", 1, 1));
       }},
      {"the same entries again", each("k", 0, 300, 1, 1)},
      {"every tenth changed", each("k", 0, 300, 10, 2)},
      {"one entry taken out of one section",
       [](Kept& k) {
         KeptEntries::Entries entries = k.model.at(key_of("k", 41));
         entries[1].clear();
         k.put(key_of("k", 41), entries);
       }},
      {"every other key gone, each then saved",
       [](Kept& k) {
         for (int i = 0; i < 300; i += 2) {
           k.erase(key_of("k", i));
           k.check();
         }
       }},
      {"many keys between two neighbours", each("k0100-", 0, 200, 1, 3)},
      {"entries larger than a run", each("k", 150, 160, 1, 4, 70 * 1024)},
      {"entries that fill runs", each("k", 160, 240, 1, 5, 4 * 1024)},
      {"most keys between two neighbours gone", erase_each("k0100-", 0, 195, 1)},
      {"every other key gone", erase_each("k", 0, 600, 2)},
      {"a key gone and back", [](Kept& k) {
         k.erase(key_of("k", 1));
         k.put(key_of("k", 1), entries_of(key_of("k", 1), 1, 6));
       }},
      {"a key not there gone", [](Kept& k) { k.erase("nowhere"); }},
      {"everything gone", [](Kept& k) {
         while (!k.model.empty()) k.erase(k.model.begin()->first);
       }},
      {"keys again after none", each("k", 0, 100, 1, 7)},
      {"cleared and filled again", [each](Kept& k) {
         k.kept.clear();
         k.model.clear();
         each("k", 50, 150, 1, 8)(k);
       }},
  };
  Kept k;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(k);
    k.check();
  }
}

// What a save hands the writer is mostly what the last one did: a changed
// key makes new pieces of its run only, a section at a time.
TEST(KeptEntries, AChangeMakesNewPiecesOfItsRunOnly) {
  Kept k;
  for (int i = 0; i < 2000; ++i) k.put(key_of("k", i), entries_of(key_of("k", i), 1, 1));
  const std::size_t first = k.check();
  EXPECT_GT(first, 3u * 10) << "2,000 keys in a few runs per section";
  EXPECT_LT(first, 3u * 2000 / 10);

  KeptEntries::Entries entries = k.model.at(key_of("k", 1234));
  entries[1] += " ";
  k.put(key_of("k", 1234), entries);
  EXPECT_EQ(k.check(), 1u) << "one section of one run";

  k.erase(key_of("k", 777));
  EXPECT_LE(k.check(), 3u) << "one run, in the sections the key had entries in";
  EXPECT_EQ(k.check(), 0u) << "nothing changed";
}

}  // namespace
}  // namespace cv
