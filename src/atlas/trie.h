// The path tree of one message type: every field path seen, as nodes keyed
// by (parent, key, kind), with the walk that grows it from a payload and the
// rendering of nodes back into path texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace cv::atlas {

struct AtlasNode {
  std::string text;  // key, "/" and the kind letter
  std::uint64_t last_sampled = 0;
  std::uint64_t last_visited = 0;  // observation number
  std::uint32_t parent = 0;
  std::uint32_t child_count = 0;
  std::uint32_t visits = 0;  // depths 1 to 3 only
  std::uint8_t depth = 0;
};

// What one walk needs and finds.
struct WalkScratch {
  std::uint64_t now = 0;
  std::uint64_t observation = 0;
  std::uint64_t refresh_cutoff = 0;
  std::uint32_t budget = 0;
  std::vector<std::uint32_t> visited;
  std::vector<std::uint32_t> created;
  std::optional<std::uint32_t> refresh_node;
  // Run-wide counters kept by the collector.
  std::uint64_t* nodes_created = nullptr;
  std::uint64_t* refused = nullptr;
};

class AtlasTrie {
 public:
  AtlasTrie();

  // Walks `payload` from the root, skipping the top-level "payloadAsU8".
  void walk(const Json& payload, WalkScratch& scratch);

  std::string render_path(std::uint32_t index) const;
  // Rendered paths that pass the path test, at most 600, sorted.
  std::vector<std::string> render_paths(const std::vector<std::uint32_t>& indexes) const;
  std::string layout_id(const std::vector<std::uint32_t>& visited) const;

  std::size_t size() const { return nodes_.size(); }
  AtlasNode& node(std::uint32_t i) { return nodes_[i]; }
  const AtlasNode& node(std::uint32_t i) const { return nodes_[i]; }
  std::vector<std::uint32_t>& presence_candidates() { return presence_; }
  const std::vector<std::uint32_t>& presence_candidates() const { return presence_; }

 private:
  struct ChildKey {
    std::uint32_t parent;
    std::string key;
  };
  struct ChildKeyView {
    std::uint32_t parent;
    std::string_view key;
  };
  struct ChildHash {
    using is_transparent = void;
    std::size_t operator()(const ChildKeyView& k) const noexcept;
    std::size_t operator()(const ChildKey& k) const noexcept { return (*this)(ChildKeyView{k.parent, k.key}); }
  };
  struct ChildEq {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return a.parent == b.parent && std::string_view(a.key) == std::string_view(b.key);
    }
  };
  using Kinds = std::array<std::uint32_t, 6>;

  void walk_object(const Json& object, std::uint32_t parent, WalkScratch& s, bool top);
  void walk_array(const Json& array, std::uint32_t parent, WalkScratch& s);
  void walk_child(std::uint32_t parent, std::string_view key, const Json& value, WalkScratch& s);
  std::optional<std::uint32_t> find_or_create(std::uint32_t parent, std::string_view key, int kind, WalkScratch& s);
  void mark_visited(std::uint32_t index, WalkScratch& s);

  std::vector<AtlasNode> nodes_;
  std::unordered_map<ChildKey, Kinds, ChildHash, ChildEq> children_;
  std::vector<std::uint32_t> presence_;
  std::uint64_t refused_ = 0;
};

}  // namespace cv::atlas
