/*
 * Reads a sync document once, in the SrSyncRead constructor, into slices in wheel order, an index
 * from slice id to position, and queued coins per user; the query methods then work on those
 * without going back to the document. Texts stay views into the document where it holds them as
 * strings, and others are kept in the read's own store. SrSyncSpending indexes the two spending
 * maps in the same way. Both rest on ViewIndex, a hash table whose slots number entries kept in
 * insertion order.
 */
#include "games/spin_royale/guard_sync_read.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "common/json_writer.h"
#include "common/lenient_json.h"
#include "common/lenient_js.h"
#include "games/spin_royale/coerce.h"

namespace cv {
namespace {

constexpr std::string_view kManualPrefix = "manual_";

// A NaN fails the comparison as well and becomes 0, so one unreadable amount cannot spoil a user's
// sum.
double at_least_zero(double x) { return x > 0 ? x : 0; }

// A byte that is a whole character and no white space: a text that starts
// and ends with one has nothing to trim (a byte below 0x80 is never part of
// a longer UTF-8 sequence).
bool plain_edge(unsigned char c) { return c < 0x80 && c != ' ' && (c < 0x09 || c > 0x0D); }

std::uint64_t load64(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Every byte of the text, eight at a time: ids differ in their last few
// bytes, which a hash of the ends alone would miss.
std::uint64_t hash_view(std::string_view text) {
  constexpr std::uint64_t kMul = 0x9e3779b97f4a7c15u;
  const char* p = text.data();
  std::size_t n = text.size();
  // The length seeds the hash, so texts that differ only in trailing zero bytes start from
  // different values although their padded tails are equal.
  std::uint64_t h = n * kMul;
  // Stops with 1 to 8 bytes left for a non-empty text, so the tail below covers the last bytes
  // without reading past the end.
  for (; n > 8; n -= 8, p += 8) {
    h = (h ^ load64(p)) * kMul;
    h ^= h >> 32;
  }
  std::uint64_t tail = 0;
  if (n == 8) {
    tail = load64(p);
  } else {
    for (std::size_t i = 0; i < n; ++i) tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  }
  h = (h ^ tail) * 0xbf58476d1ce4e5b9u;
  // Folds the upper bits into the lower ones: slot_of picks a slot by the low bits, while the tag
  // in a slot uses the upper half.
  return h ^ (h >> 31);
}

// Eight bytes of the text from `from` on, as a number that orders as the
// bytes do (missing bytes as 0, which orders a shorter text first).
std::uint64_t order_key(std::string_view text, std::size_t from) {
  // The first byte lands highest: "b12" read from 1 gives 0x3132 followed by six zero bytes, which
  // compares as the text "12" does.
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t at = from + i;
    key = (key << 8) | (at < text.size() ? static_cast<unsigned char>(text[at]) : 0u);
  }
  return key;
}

// Texts sorted in byte order. Ids mostly share a prefix ("viewer_"), so they
// are ordered by eight bytes after the prefix they all share, and only texts
// equal in those compared in full.
void sort_views(std::vector<std::string_view>& texts) {
  if (texts.size() < 2) return;
  // Starts at the first text's length and only shrinks, so indexing the first text stays in
  // bounds. For "viewer_12" and "viewer_7" it ends at 7, and the keys begin at "12" and "7".
  std::size_t shared = texts.front().size();
  for (std::string_view t : texts) {
    std::size_t i = 0;
    const std::size_t limit = std::min(shared, t.size());
    while (i < limit && t[i] == texts.front()[i]) ++i;
    shared = i;
  }
  struct Keyed {
    std::uint64_t key;
    std::string_view text;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(texts.size());
  for (std::string_view t : texts) keyed.push_back({order_key(t, shared), t});
  // Equal keys do not prove equal texts: they may differ past the eight bytes, or one may hold
  // zero bytes where the other has ended. The full comparison settles both.
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.text < b.text;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) texts[i] = keyed[i].text;
}

}  // namespace

// The table size must be a power of two because slot_of masks with size - 1. Five expected texts
// give bit_ceil(10) = 16 slots; none expected allocates nothing and leaves the first emplace to
// grow the table to 8.
ViewIndex::ViewIndex(std::size_t expected) {
  if (expected == 0) return;
  slots_.assign(std::max<std::size_t>(8, std::bit_ceil(expected * 2)), 0);
  entries_.reserve(expected);
}

void ViewIndex::grow() {
  std::vector<std::uint64_t> old = std::move(slots_);
  slots_.assign(std::max<std::size_t>(8, old.size() * 2), 0);
  for (std::uint64_t slot : old) {
    if (slot == 0) continue;
    // A slot keeps just the upper half of the hash, so the low bits that choose its new place are
    // computed again from the key. Entries are already distinct, so no keys need comparing here.
    const std::size_t hash = hash_view(entries_[(slot & 0xffff'ffffu) - 1].key);
    std::size_t i = slot_of(hash);
    while (slots_[i] != 0) i = slot_of(i + 1);
    slots_[i] = slot;
  }
}

std::uint32_t ViewIndex::emplace(std::string_view key, std::uint32_t at) {
  // Keeps the table at most half full, so the probing here and in find is sure to reach an empty
  // slot. It has to run before slot_of, whose result depends on the table size. With 8 slots the
  // fourth entry still fits and the fifth grows the table to 16.
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const std::size_t hash = hash_view(key);
  const std::uint64_t tag = static_cast<std::uint64_t>(hash) & 0xffff'ffff'0000'0000u;
  std::size_t i = slot_of(hash);
  for (; slots_[i] != 0; i = slot_of(i + 1)) {
    // The tag rules out most other keys without touching entries_; equal tags still need the full
    // text comparison below.
    if ((slots_[i] & 0xffff'ffff'0000'0000u) != tag) continue;
    const Entry& e = entries_[(slots_[i] & 0xffff'ffffu) - 1];
    if (e.key == key) return e.at;
  }
  entries_.push_back({key, at});
  // The size after the push is the entry's number plus one, which keeps 0 free to mean an empty
  // slot.
  slots_[i] = tag | entries_.size();
  return at;
}

std::uint32_t ViewIndex::find(std::string_view key) const {
  // An index that has no table yet would make slot_of mask with 0 - 1 and read outside slots_.
  if (entries_.empty()) return kNone;
  const std::size_t hash = hash_view(key);
  const std::uint64_t tag = static_cast<std::uint64_t>(hash) & 0xffff'ffff'0000'0000u;
  for (std::size_t i = slot_of(hash); slots_[i] != 0; i = slot_of(i + 1)) {
    if ((slots_[i] & 0xffff'ffff'0000'0000u) != tag) continue;
    const Entry& e = entries_[(slots_[i] & 0xffff'ffffu) - 1];
    if (e.key == key) return e.at;
  }
  return kNone;
}

std::string_view sr_trim_view(std::string_view text) {
  if (!text.empty() && plain_edge(text.front()) && plain_edge(text.back())) return text;
  return js_trim(text);
}

// Growing a deque at its end leaves its elements where they are, so views handed out earlier stay
// valid, even for short strings stored inside the string object. A vector would move them.
std::string_view SrSyncRead::own(std::string text) { return owned_.emplace_back(std::move(text)); }

// Strings and booleans need no copy. Null and missing values read as empty, and so do arrays and
// objects unless `containers` is set; `container` then tells the caller that the text came from
// one.
std::string_view SrSyncRead::text_of(const Json* v, bool containers, bool* container) {
  if (!v) return {};
  switch (v->type()) {
    case Json::value_t::string: return v->get_ref<const std::string&>();
    case Json::value_t::boolean: return v->get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return own(json::dump(*v));
    case Json::value_t::array:
    case Json::value_t::object:
      if (!containers) return {};
      if (container) *container = true;
      return own(json::dump(*v));
    default: return {};
  }
}

SrSyncRead::SrSyncRead(const Json* doc) {
  if (!doc) return;
  if (const Json* players = lenient::member(*doc, "players"); players && players->is_array()) {
    slices_.reserve(players->size());
    index_ = ViewIndex(players->size());
    std::map<std::string_view, std::uint64_t> unnamed;  // per user, slices without an id so far
    for (const Json& player : *players) {
      // The first of each member, as a lookup by name finds it.
      const Json* user = nullptr;
      const Json* id = nullptr;
      const Json* coins = nullptr;
      if (player.is_object()) {
        for (const auto& [key, value] : player.get_ref<const Json::object_t&>()) {
          if (key.size() == 6 && !user && key == "userId") user = &value;
          else if (key.size() == 2 && !id && key == "id") id = &value;
          else if (key.size() == 5 && !coins && key == "coins") coins = &value;
        }
      }
      SrSliceView slice;
      bool container = false;
      slice.user_id = sr_trim_view(text_of(user, true, &container));
      // An owner given as an array or object keeps its JSON text as user_id, but is not listed and
      // so stays out of user_ids.
      slice.listed = !container && !slice.user_id.empty();
      if (id && !id->is_null()) {
        slice.id = text_of(id, true);
      } else {
        // Two slices of "ann" without ids become "ann#1" and "ann#2"; her slices that have ids do
        // not advance the count.
        slice.id = own(std::string(slice.user_id) + "#" + std::to_string(++unnamed[slice.user_id]));
      }
      slice.coins = sr_json_f64_or_zero(coins);
      const std::uint32_t at = static_cast<std::uint32_t>(slices_.size());
      // emplace gives back an earlier position when the id is taken, and duplicate_ keeps the
      // first such slice only. `at` must be the position the push below fills, since slice() uses
      // it to index slices_.
      if (index_.emplace(slice.id, at) != at && duplicate_ == static_cast<std::size_t>(-1)) duplicate_ = at;
      slices_.push_back(slice);
    }
  }
  if (const Json* queue = lenient::member(*doc, "pendingQueue"); queue && queue->is_array()) {
    for (const Json& item : *queue) {
      const std::string_view user = sr_trim_view(text_of(lenient::member(item, "uniqueId"), false));
      if (user.empty()) continue;
      // Several queue items of one user add up. An item worth 0 still creates the entry, so its
      // user appears in user_ids.
      queued_[user] += at_least_zero(sr_json_f64(lenient::member(item, "coins")));
    }
  }
}

// The pointer leads into slices_, which does not change after construction, so it holds as long as
// this read does.
const SrSliceView* SrSyncRead::slice(std::string_view slice_id) const {
  const std::uint32_t at = index_.find(slice_id);
  return at == ViewIndex::kNone ? nullptr : &slices_[at];
}

std::uint64_t SrSyncRead::slices_of(std::string_view user) const {
  return static_cast<std::uint64_t>(
      std::count_if(slices_.begin(), slices_.end(), [&](const SrSliceView& s) { return s.user_id == user; }));
}

std::map<std::string_view, double> SrSyncRead::total_coins() const {
  std::map<std::string_view, double> coins = queued_;
  // Unlisted owners are counted too, and slices without an owner gather under the empty text.
  for (const SrSliceView& s : slices_) coins[s.user_id] += at_least_zero(s.coins);
  return coins;
}

std::vector<std::string_view> SrSyncRead::user_ids() const {
  std::vector<std::string_view> ids;
  ids.reserve(slices_.size() + queued_.size());
  for (const SrSliceView& s : slices_) {
    if (s.listed) ids.push_back(s.user_id);
  }
  for (const auto& [user, coins] : queued_) ids.push_back(user);
  // Sorting brings equal ids together, which std::unique needs to drop repeats of a user with
  // several slices or a queue entry.
  sort_views(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

SrSyncSpending::Numbers::Numbers(const Json* v) {
  if (!v || !v->is_object()) return;
  object = v;
  index = ViewIndex(v->size());
  values.reserve(v->size());
  for (const auto& [key, value] : v->get_ref<const Json::object_t&>()) {
    // emplace returns the next free position only for a new key, so a repeated key keeps its first
    // value and the indexed positions stay in step with `values`.
    if (index.emplace(key, static_cast<std::uint32_t>(values.size())) == values.size()) values.push_back(&value);
  }
}

double SrSyncSpending::Numbers::operator()(std::string_view key) const {
  const std::uint32_t at = index.find(key);
  return at == ViewIndex::kNone ? 0 : json_f64_finite_or_zero(values[at]);
}

SrSyncSpending::SrSyncSpending(const Json& doc)
    : manual_(lenient::member(doc, "manualSpent")), gross_(lenient::member(doc, "grossSpent")) {}

double SrSyncSpending::manual_for(std::string_view key) const {
  // A "manualSpent" object decides alone, giving 0 for a key it lacks. Only when there is no such
  // object do keys starting with "manual_" fall back to "grossSpent".
  if (manual_.object) return manual_(key);
  return key.starts_with(kManualPrefix) ? gross_(key) : 0;
}

}  // namespace cv
