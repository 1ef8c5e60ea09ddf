// A store file's entries kept between saves, so that a save writes again
// only what changed and hands the writer the rest as it was. Each key (a
// preset token) has one entry per section of the file, or none there. The
// entries lie in key order in runs of neighbours; a run's entries of one
// section, joined by commas, make one piece, which is made again only once
// an entry of that run and section changed. A save thus shares a few pieces
// per section however many keys there are, and never walks the keys.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "games/store_text.h"

namespace cv {

class KeptEntries {
 public:
  static constexpr std::size_t kMaxSections = 4;
  // A key's entry in each section; an empty one: none in that section.
  using Entries = std::array<std::string, kMaxSections>;

  // Sets the key's entries, adding the key when new.
  void put(std::string_view key, Entries entries);
  void erase(std::string_view key);
  void clear();
  // Keys, with entries or not.
  std::size_t size() const { return keys_; }

  // The section's entries in key order as pieces of the file's text, to be
  // joined by commas: each run's entries there, itself joined by commas. A
  // piece never changes once made: a writer may keep it as long as it likes.
  std::vector<StorePiecePtr> pieces(std::size_t section);

 private:
  struct Row {
    std::string key;
    Entries entries;
  };
  struct Run {
    std::vector<Row> rows;  // key order, never empty
    std::size_t bytes = 0;  // of the rows' entries
    std::array<StorePiecePtr, kMaxSections> joined;
    std::array<bool, kMaxSections> stale{};  // `joined` is to be made again
  };

  std::size_t run_of(std::string_view key) const;
  void split_if_large(std::size_t run);
  void merge_if_small(std::size_t run);

  std::vector<Run> runs_;  // key order, no run empty
  std::size_t keys_ = 0;
};

}  // namespace cv
