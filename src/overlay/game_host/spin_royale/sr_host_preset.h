// The host's guard bookkeeping of each Spin Royale preset, beside the
// engine's record of it: one record per preset token. Each part of a record
// comes and goes on its own, under its own bound (sr_guard.cpp,
// pages/spin_royale/frame.cpp), and the record goes with its last part.
// Reads never make a record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "overlay/game_host/by_key.h"

namespace cv::overlay::game {

struct SrRejectNotes {
  std::set<std::tuple<std::string, std::uint64_t, std::uint64_t>> seen;
  std::uint32_t reports = 0;
  std::uint32_t cut = 0;
  std::uint64_t at = 0;  // the newest finding (ms)
};
struct SrPickHolder {
  std::string picks_key;
  std::string holder_socket;
  std::optional<std::uint64_t> released;
};
// A Spin Royale winner whose chat lines go on the overlay until `until`.
struct SrChatWindow {
  std::string username;
  std::string user_id;
  std::string name;
  std::optional<std::string> nickname;
  std::uint64_t until = 0;
};
// A viewer a restore put back on a wheel, with whether the restored board
// had them spend by hand or with real coins.
struct SrRestoredCredit {
  std::uint64_t at = 0;
  bool manual = false;
  bool paid = false;
};
// What restores put back on a preset's wheel; `history_restored` once a
// board came back from the saved state or the history.
struct SrRestoredBoard {
  ByKey<SrRestoredCredit> viewers;
  bool history_restored = false;
};

struct SrHostPreset {
  std::optional<std::uint64_t> held_at;         // quarantined since (ms)
  std::optional<SrRejectNotes> reject_notes;    // findings weighed since its last release
  std::optional<std::uint32_t> hold_count;      // verdicts that held it
  std::optional<SrPickHolder> pick_holder;      // the page socket its picks go to
  std::optional<std::uint64_t> page_seen;       // its last Spin Royale page event (ms)
  std::optional<std::uint64_t> activity_until;  // end of its vouch window (ms)
  std::optional<SrChatWindow> chat_window;      // its winner's chat lines on the overlay
  std::optional<SrRestoredBoard> restored;      // its restored viewers
};

namespace sr_parts {

template <auto Part, auto Other>
constexpr bool same() {
  if constexpr (std::is_same_v<decltype(Part), decltype(Other)>) {
    return Part == Other;
  } else {
    return false;
  }
}

template <auto... Parts>
struct List {
  static constexpr std::size_t size = sizeof...(Parts);

  template <auto Part>
  static constexpr std::size_t index() {
    std::size_t at = size;
    std::size_t i = 0;
    ((same<Part, Parts>() ? (at = i++) : i++), ...);
    return at;
  }

  static bool empty(const SrHostPreset& record) { return (!(record.*Parts) && ...); }

};

using All = List<&SrHostPreset::held_at, &SrHostPreset::reject_notes, &SrHostPreset::hold_count,
                 &SrHostPreset::pick_holder, &SrHostPreset::page_seen, &SrHostPreset::activity_until,
                 &SrHostPreset::chat_window, &SrHostPreset::restored>;

template <auto Part>
using Value = typename std::remove_cvref_t<decltype(std::declval<SrHostPreset&>().*Part)>::value_type;

}  // namespace sr_parts

class SrHostPresets {
 public:
  SrHostPresets() = default;
  // The index views the records: moved with them, never copied.
  SrHostPresets(const SrHostPresets&) = delete;
  SrHostPresets& operator=(const SrHostPresets&) = delete;
  SrHostPresets(SrHostPresets&&) = default;
  SrHostPresets& operator=(SrHostPresets&&) = default;

  template <auto Part>
  using Value = sr_parts::Value<Part>;

  // The preset's part, or nothing.
  template <auto Part>
  Value<Part>* find(std::string_view token) {
    auto it = records_.find(token);
    if (it == records_.end() || !(it->second.*Part)) return nullptr;
    return &*(it->second.*Part);
  }
  template <auto Part>
  const Value<Part>* find(std::string_view token) const {
    auto it = records_.find(token);
    if (it == records_.end() || !(it->second.*Part)) return nullptr;
    return &*(it->second.*Part);
  }
  template <auto Part>
  bool has(std::string_view token) const {
    return find<Part>(token) != nullptr;
  }
  // How many presets have the part.
  template <auto Part>
  std::size_t count() const {
    return index_[slot<Part>()].size();
  }
  // Every preset with a record, whatever it holds.
  std::size_t size() const { return records_.size(); }

  // The preset's part, made empty (and its record with it) when missing.
  template <auto Part>
  Value<Part>& get_or_add(std::string_view token) {
    auto it = records_.find(token);
    if (it == records_.end()) it = records_.emplace(std::string(token), SrHostPreset{}).first;
    auto& part = it->second.*Part;
    if (!part) {
      part.emplace();
      index_[slot<Part>()].emplace(std::string_view(it->first), &it->second);
    }
    return *part;
  }
  template <auto Part, typename V>
  Value<Part>& put(std::string_view token, V&& value) {
    Value<Part>& part = get_or_add<Part>(token);
    part = std::forward<V>(value);
    return part;
  }

  // Drops the preset's part; true when it had one.
  template <auto Part>
  bool drop(std::string_view token) {
    auto it = records_.find(token);
    if (it == records_.end() || !(it->second.*Part)) return false;
    drop_at<Part>(it);
    return true;
  }
  // Drops the part of every preset whose part `pred` picks.
  template <auto Part, typename Pred>
  void drop_if(Pred pred) {
    auto& index = index_[slot<Part>()];
    for (auto it = index.begin(); it != index.end();) {
      const std::string_view token = it->first;
      const bool picked = pred(*(it->second->*Part));
      ++it;
      if (picked) drop<Part>(token);
    }
  }
  template <auto Part>
  void drop_all() {
    drop_if<Part>([](const auto&) { return true; });
  }

  // What the preset's page events noted goes (its last event, vouch window
  // and winner chat window). Its guard parts stay under their own bounds: a
  // held preset stays held until a release has unpaused its pages.
  void forget_page_notes(std::string_view token) {
    drop<&SrHostPreset::page_seen>(token);
    drop<&SrHostPreset::activity_until>(token);
    drop<&SrHostPreset::chat_window>(token);
  }

  // Visits the presets that have the part, in token order: fn(token, part).
  template <auto Part, typename Fn>
  void for_each(Fn&& fn) {
    for (auto& [token, record] : index_[slot<Part>()]) fn(token, *(record->*Part));
  }

 private:
  using Records = ByKey<SrHostPreset>;
  // The presets that have each part, their tokens viewing the record keys.
  using Index = std::map<std::string_view, SrHostPreset*, std::less<>>;

  template <auto Part>
  static constexpr std::size_t slot() {
    constexpr std::size_t at = sr_parts::All::index<Part>();
    static_assert(at < sr_parts::All::size, "not a part of SrHostPreset");
    return at;
  }

  template <auto Part>
  void drop_at(Records::iterator it) {
    (it->second.*Part).reset();
    index_[slot<Part>()].erase(std::string_view(it->first));
    if (sr_parts::All::empty(it->second)) records_.erase(it);
  }

  Records records_;
  std::array<Index, sr_parts::All::size> index_;
};

}  // namespace cv::overlay::game
