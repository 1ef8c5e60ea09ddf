/*
 * Keeps entries in sorted runs of neighbouring keys and caches the joined text of each run and
 * section. Putting or erasing a key finds its run by binary search, updates the rows and byte
 * count, and marks stale the sections whose text changes. Runs then split or merge according to
 * their size, which marks all sections of the runs involved stale. pieces() rejoins only the stale
 * runs and hands out cached pieces for the rest.
 */
#include "games/kept_entries.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace cv {
namespace {

// A run holds at most this many keys, and more than one only while its
// entries stay under this size: a changed entry costs the join of its run.
constexpr std::size_t kRunRows = 64;
constexpr std::size_t kRunBytes = 64 * 1024;

std::size_t bytes_of(const KeptEntries::Entries& entries) {
  std::size_t n = 0;
  for (const std::string& entry : entries) n += entry.size();
  return n;
}

template <typename Rows>
auto row_at(Rows& rows, std::string_view key) {
  return std::lower_bound(rows.begin(), rows.end(), key,
                          [](const auto& row, std::string_view k) { return row.key < k; });
}

}  // namespace

// Without runs the result 0 is no valid index, so callers check for that first. With runs starting
// at "b" and "m", the keys "a" and "k" give 0 and "z" gives 1.
std::size_t KeptEntries::run_of(std::string_view key) const {
  // The last run starting at or before the key; the first when none does.
  auto after = std::upper_bound(runs_.begin(), runs_.end(), key,
                                [](std::string_view k, const Run& run) { return k < run.rows.front().key; });
  return after == runs_.begin() ? 0 : static_cast<std::size_t>(std::distance(runs_.begin(), after)) - 1;
}

void KeptEntries::put(std::string_view key, Entries entries) {
  if (runs_.empty()) {
    Run& first = runs_.emplace_back();
    first.bytes = bytes_of(entries);
    first.rows.push_back(Row{std::string(key), std::move(entries)});
    first.stale.fill(true);
    keys_ = 1;
    return;
  }
  const std::size_t r = run_of(key);
  Run& run = runs_[r];
  auto at = row_at(run.rows, key);
  if (at != run.rows.end() && at->key == key) {
    for (std::size_t s = 0; s < kMaxSections; ++s) {
      if (at->entries[s] == entries[s]) continue;
      // Both sizes must be read before the move below changes the strings.
      run.bytes = run.bytes - at->entries[s].size() + entries[s].size();
      at->entries[s] = std::move(entries[s]);
      run.stale[s] = true;
    }
  } else {
    // A new key with no entry in a section leaves that section's text as it was.
    for (std::size_t s = 0; s < kMaxSections; ++s) {
      if (!entries[s].empty()) run.stale[s] = true;
    }
    run.bytes += bytes_of(entries);
    run.rows.insert(at, Row{std::string(key), std::move(entries)});
    ++keys_;
  }
  // Comes last, because inserting a run can invalidate `run` and `at`.
  split_if_large(r);
}

void KeptEntries::erase(std::string_view key) {
  if (runs_.empty()) return;
  const std::size_t r = run_of(key);
  Run& run = runs_[r];
  auto at = row_at(run.rows, key);
  if (at == run.rows.end() || at->key != key) return;
  for (std::size_t s = 0; s < kMaxSections; ++s) {
    if (!at->entries[s].empty()) run.stale[s] = true;
  }
  run.bytes -= bytes_of(at->entries);
  run.rows.erase(at);
  --keys_;
  // run_of reads the front row of the runs it searches, so an emptied run must go.
  if (run.rows.empty()) {
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(r));
  } else {
    merge_if_small(r);
  }
}

void KeptEntries::clear() {
  runs_.clear();
  keys_ = 0;
}

void KeptEntries::split_if_large(std::size_t r) {
  Run& run = runs_[r];
  // A run of one row can't be split, whatever its size. 65 rows become 32 and 33.
  if (run.rows.size() <= kRunRows && (run.bytes <= kRunBytes || run.rows.size() < 2)) return;
  Run tail;
  const auto middle = run.rows.begin() + static_cast<std::ptrdiff_t>(run.rows.size() / 2);
  tail.rows.assign(std::make_move_iterator(middle), std::make_move_iterator(run.rows.end()));
  run.rows.erase(middle, run.rows.end());
  for (const Row& row : tail.rows) tail.bytes += bytes_of(row.entries);
  run.bytes -= tail.bytes;
  run.stale.fill(true);
  tail.stale.fill(true);
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r) + 1, std::move(tail));
}

// Keys taken away leave runs smaller; a small run joins a neighbour that has
// room, so the pieces per save stay few.
void KeptEntries::merge_if_small(std::size_t r) {
  if (runs_[r].rows.size() >= kRunRows / 4) return;
  // Half the split limits, so a merged run has room to grow before it splits again: 15 and 17
  // small rows merge, 15 and 18 don't.
  auto fits = [&](std::size_t a, std::size_t b) {
    return runs_[a].rows.size() + runs_[b].rows.size() <= kRunRows / 2 &&
           runs_[a].bytes + runs_[b].bytes <= kRunBytes / 2;
  };
  std::size_t first;
  if (r + 1 < runs_.size() && fits(r, r + 1)) {
    first = r;
  } else if (r > 0 && fits(r - 1, r)) {
    first = r - 1;
  } else {
    return;
  }
  Run& into = runs_[first];
  Run& from = runs_[first + 1];
  // The keys of `from` all follow those of `into`, so appending keeps the order.
  into.rows.insert(into.rows.end(), std::make_move_iterator(from.rows.begin()),
                   std::make_move_iterator(from.rows.end()));
  into.bytes += from.bytes;
  into.stale.fill(true);
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first) + 1);
}

std::vector<StorePiecePtr> KeptEntries::pieces(std::size_t section) {
  std::vector<StorePiecePtr> out;
  out.reserve(runs_.size());
  for (Run& run : runs_) {
    if (run.stale[section]) {
      // A new piece, never the old one changed: a writer may still hold it.
      std::string text;
      for (const Row& row : run.rows) {
        const std::string& entry = row.entries[section];
        if (entry.empty()) continue;
        if (!text.empty()) text += ',';
        text += entry;
      }
      // Null when no row has an entry here; such a run is left out, so joining the pieces by
      // commas gives no empty element.
      run.joined[section] = text.empty() ? nullptr : make_store_piece(std::move(text));
      run.stale[section] = false;
    }
    if (run.joined[section]) out.push_back(run.joined[section]);
  }
  return out;
}

}  // namespace cv
