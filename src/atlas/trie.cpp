/*
 * Grows a tree of field paths from JSON payloads and turns its nodes back into text. walk recurses
 * through walk_object, walk_array and walk_child, which finds or adds a node for each value and
 * marks it visited. Nodes live in one vector and refer to each other by index, so indexes stay
 * valid as it grows while references may not. The caller's WalkScratch carries the limits and
 * counters in and the visited and created indexes out.
 */
#include "atlas/trie.h"

#include <algorithm>
#include <functional>

#include "atlas/limits.h"
#include "atlas/names.h"

namespace cv::atlas {

namespace {

// Indexed by the result of kind_of, so both must keep the same order; the six kinds also match the
// slots of Kinds.
constexpr char kKindLetters[] = {'o', 'a', 's', 'n', 'b', 'z'};

int kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return 0;
    case Json::value_t::array: return 1;
    case Json::value_t::string: return 2;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return 3;
    case Json::value_t::boolean: return 4;
    // Null lands here, as does any other type not listed above.
    default: return 5;
  }
}

}  // namespace

std::size_t AtlasTrie::ChildHash::operator()(const ChildKeyView& k) const noexcept {
  return std::hash<std::string_view>{}(k.key) ^ (static_cast<std::size_t>(k.parent) * 0x9E3779B97F4A7C15ull);
}

// The root takes index 0. No child can have that index, which lets 0 mean "no node" in a Kinds
// slot.
AtlasTrie::AtlasTrie() { nodes_.emplace_back(); }

// A payload that is neither an object nor an array adds nothing. The counter pointers in the
// scratch must be set, since adding or refusing a node writes through them.
void AtlasTrie::walk(const Json& payload, WalkScratch& s) {
  if (payload.is_object()) {
    walk_object(payload, 0, s, true);
  } else if (payload.is_array()) {
    walk_array(payload, 0, s);
  }
}

void AtlasTrie::walk_object(const Json& object, std::uint32_t parent, WalkScratch& s, bool top) {
  std::size_t considered = 0;
  for (auto it = object.begin(); it != object.end() && considered < kMaxObjectEntries; ++it, ++considered) {
    if (s.budget == 0) return;
    // Spent before the skip below, so "payloadAsU8" also uses up one unit. The budget is shared by
    // the whole recursion, not renewed per object.
    --s.budget;
    const std::string& key = it.key();
    if (top && key == "payloadAsU8") continue;
    std::string scratch;
    std::string_view text = atlas_key_text(key, scratch);
    walk_child(parent, text, it.value(), s);
  }
}

void AtlasTrie::walk_array(const Json& array, std::uint32_t parent, WalkScratch& s) {
  std::size_t considered = 0;
  for (auto it = array.begin(); it != array.end() && considered < kMaxArrayElements; ++it, ++considered) {
    if (s.budget == 0) return;
    --s.budget;
    // All elements share one key, so they merge by kind: [1, 2, "a"] yields just "[]/n" and
    // "[]/s".
    walk_child(parent, "[]", *it, s);
  }
}

void AtlasTrie::walk_child(std::uint32_t parent, std::string_view key, const Json& value, WalkScratch& s) {
  auto child = find_or_create(parent, key, kind_of(value), s);
  // A refused node takes its whole subtree with it, as there is no parent to hang it on.
  if (!child) return;
  mark_visited(*child, s);
  // Checked after marking, so a node one level past the limit is still recorded but its contents
  // are not walked.
  if (nodes_[*child].depth > kMaxWalkDepth) return;
  if (value.is_object()) {
    walk_object(value, *child, s, false);
  } else if (value.is_array()) {
    walk_array(value, *child, s);
  }
}

std::optional<std::uint32_t> AtlasTrie::find_or_create(std::uint32_t parent, std::string_view key, int kind,
                                                        WalkScratch& s) {
  auto found = children_.find(ChildKeyView{parent, key});
  if (found != children_.end() && found->second[kind] != 0) return found->second[kind];
  // A full parent sends new keys to a shared "#" child. That key is exempt from the cap, so up to
  // six "#" nodes, one per kind, can still be added. child_count counts nodes, not keys: a field
  // seen as string and as null takes two.
  if (nodes_[parent].child_count >= kMaxChildren && key != "#") {
    key = "#";
    found = children_.find(ChildKeyView{parent, key});
    if (found != children_.end() && found->second[kind] != 0) return found->second[kind];
  }
  if (nodes_.size() > kMaxTreeNodes || *s.nodes_created >= kMaxNodesPerRun) {
    ++refused_;
    ++*s.refused;
    return std::nullopt;
  }
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  AtlasNode node;
  node.text.reserve(key.size() + 2);
  node.text.append(key).push_back('/');
  node.text.push_back(kKindLetters[kind]);
  // A new node counts as sampled now, so it is not due for refresh until the cutoff passes this
  // time.
  node.last_sampled = s.now;
  node.parent = parent;
  const std::uint8_t parent_depth = nodes_[parent].depth;
  node.depth = parent_depth == 255 ? 255 : static_cast<std::uint8_t>(parent_depth + 1);
  nodes_.push_back(std::move(node));
  // Looked up only after the push_back, which may reallocate the vector and invalidate earlier
  // references.
  AtlasNode& p = nodes_[parent];
  if (p.child_count != UINT32_MAX) ++p.child_count;
  if (found == children_.end()) found = children_.emplace(ChildKey{parent, std::string(key)}, Kinds{}).first;
  found->second[kind] = index;
  ++*s.nodes_created;
  s.created.push_back(index);
  const std::uint8_t depth = nodes_[index].depth;
  if (depth >= 1 && depth <= 3) presence_.push_back(index);
  return index;
}

void AtlasTrie::mark_visited(std::uint32_t index, WalkScratch& s) {
  AtlasNode& n = nodes_[index];
  // Counts a node once per observation, however many array elements reach it. Observation numbers
  // must start above 0, the initial last_visited, or new nodes would look already visited.
  if (n.last_visited == s.observation) return;
  n.last_visited = s.observation;
  if (n.depth >= 1 && n.depth <= 3 && n.visits != UINT32_MAX) ++n.visits;
  s.visited.push_back(index);
  if (!s.refresh_node && n.last_sampled < s.refresh_cutoff) s.refresh_node = index;
}

std::string AtlasTrie::render_path(std::uint32_t index) const {
  std::vector<std::uint32_t> chain;
  // Climbs from the node to the root, which is left out, then the loop below reverses the order:
  // the number in {"a":{"b":1}} renders as "a/o.b/n". If the component cap is hit, the deepest
  // parts are kept.
  for (std::uint32_t i = index; i != 0 && i < nodes_.size() && chain.size() < kMaxPathComponents; i = nodes_[i].parent) {
    chain.push_back(i);
  }
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) out.push_back('.');
    out += nodes_[*it].text;
  }
  return out;
}

std::vector<std::string> AtlasTrie::render_paths(const std::vector<std::uint32_t>& indexes) const {
  std::vector<std::string> out;
  for (std::uint32_t i : indexes) {
    // The cap applies before sorting, so the result holds the first accepted paths in the given
    // order, not the alphabetically smallest.
    if (out.size() == kMaxRenderedPaths) break;
    std::string path = render_path(i);
    if (is_path_text(path)) out.push_back(std::move(path));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string AtlasTrie::layout_id(const std::vector<std::uint32_t>& visited) const {
  std::vector<std::string_view> top;
  for (std::uint32_t i : visited) {
    if (i < nodes_.size() && nodes_[i].depth == 1) top.push_back(nodes_[i].text);
  }
  if (visited.empty()) return "00000000";
  // Sorting makes the id independent of visit order: {"b":1,"a":"x"} always hashes "a/s,b/n".
  std::sort(top.begin(), top.end());
  // FNV-1a over UTF-16 units; node texts are ASCII, one unit per byte.
  std::uint32_t hash = 2166136261u;
  bool first = true;
  auto mix = [&hash](unsigned char c) {
    hash ^= c;
    hash *= 16777619u;
  };
  for (std::string_view t : top) {
    if (!first) mix(',');
    first = false;
    for (char c : t) mix(static_cast<unsigned char>(c));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(8, '0');
  // Fills from the last digit backwards, so small hashes keep their leading zeros.
  for (int k = 7; k >= 0; --k, hash >>= 4) out[static_cast<std::size_t>(k)] = kHex[hash & 15];
  return out;
}

}  // namespace cv::atlas
