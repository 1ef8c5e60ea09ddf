// A page sync read once for the guard's judgement: its wheel's slices, the
// ids of its viewers, its queue and its spending, as views into the document.
// Only the texts a document does not hold as text (numbers and containers
// used as ids, ids made up for slices without one) are copied, into the
// read's own store. The document must outlive the read. The slices and the
// user ids are those of sr_wheel_slices and sr_sync_user_ids (sync_doc.h),
// read without copying a text per viewer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace cv {

// Texts to their positions, the first position of a text kept: open
// addressing over views, one allocation for the table.
class ViewIndex {
 public:
  static constexpr std::uint32_t kNone = 0xffff'ffff;

  explicit ViewIndex(std::size_t expected = 0);
  // The position kept for `key`: `at` when the key is new.
  std::uint32_t emplace(std::string_view key, std::uint32_t at);
  // The position of `key`, else kNone.
  std::uint32_t find(std::string_view key) const;

 private:
  struct Entry {
    std::string_view key;
    std::uint32_t at;
  };
  std::size_t slot_of(std::size_t hash) const { return hash & (slots_.size() - 1); }
  void grow();

  std::vector<std::uint64_t> slots_;  // (hash's upper half << 32) | entry + 1; 0 empty
  std::vector<Entry> entries_;
};

// js_trim, with the common case of a text that has nothing to trim decided
// from its two ends.
std::string_view sr_trim_view(std::string_view text);

// One slice of the wheel, as sr_wheel_slices reads it.
struct SrSliceView {
  std::string_view id;
  std::string_view user_id;
  double coins = 0;
  bool listed = false;  // the owner counts among the sync's user ids
};

class SrSyncRead {
 public:
  // Nothing read without a document.
  explicit SrSyncRead(const Json* doc);
  SrSyncRead(const SrSyncRead&) = delete;
  SrSyncRead& operator=(const SrSyncRead&) = delete;

  const std::vector<SrSliceView>& slices() const { return slices_; }
  bool has(std::string_view slice_id) const { return index_.find(slice_id) != ViewIndex::kNone; }
  // The position of the first slice with this id, else ViewIndex::kNone.
  std::uint32_t position(std::string_view slice_id) const { return index_.find(slice_id); }
  // The first slice with this id, else nullptr.
  const SrSliceView* slice(std::string_view slice_id) const;
  // The first slice whose id an earlier slice already has, else nullptr.
  const SrSliceView* duplicate() const { return duplicate_ < slices_.size() ? &slices_[duplicate_] : nullptr; }
  std::uint64_t slices_of(std::string_view user) const;

  // Queued coins per user ("pendingQueue": trimmed non-empty "uniqueId"),
  // each element at least 0.
  const std::map<std::string_view, double>& queued() const { return queued_; }
  // The queued coins plus the wheel's (each slice at least 0) per user.
  std::map<std::string_view, double> total_coins() const;
  // sr_sync_user_ids, in byte order.
  std::vector<std::string_view> user_ids() const;

 private:
  std::string_view own(std::string text);
  // sr_json_text, or slice_text with `containers` (their JSON text).
  std::string_view text_of(const Json* v, bool containers, bool* container = nullptr);

  std::vector<SrSliceView> slices_;
  ViewIndex index_;
  std::size_t duplicate_ = static_cast<std::size_t>(-1);
  std::map<std::string_view, double> queued_;
  std::deque<std::string> owned_;
};

// A sync's spending maps ("manualSpent", "grossSpent"), each indexed once.
class SrSyncSpending {
 public:
  explicit SrSyncSpending(const Json& doc);
  SrSyncSpending(const SrSyncSpending&) = delete;
  SrSyncSpending& operator=(const SrSyncSpending&) = delete;

  const Json* manual() const { return manual_.object; }
  const Json* gross() const { return gross_.object; }
  // sr_manual_spent_for.
  double manual_for(std::string_view key) const;
  // The number under `key` in "grossSpent", else 0.
  double gross_for(std::string_view key) const { return gross_(key); }

 private:
  struct Numbers {
    explicit Numbers(const Json* v);
    double operator()(std::string_view key) const;
    const Json* object = nullptr;
    ViewIndex index;
    std::vector<const Json*> values;
  };
  Numbers manual_;
  Numbers gross_;
};

}  // namespace cv
