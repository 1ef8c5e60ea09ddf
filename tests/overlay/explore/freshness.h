// No page receives a document older than one it already received, kind by
// kind. A document's age is the order in which the game strand decided it:
// the world notes each kind's current document of a preset as it stands in
// the game state (before each delivery and after each step), numbering
// every change, and a delivery is tied to the versions whose content it
// carries.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace cv::overlay::game::explore {

class FreshnessCheck {
 public:
  // The document of `kind` the state holds for preset `token` now; a change
  // from the last one noted is a newer version.
  void note_decided(std::string_view kind, std::string_view token, const Json& document);
  // The same for a document the state holds as `source` and a page is shown
  // as `shown(source)`: built only when the source changed, as the world
  // looks after every step.
  void note_derived(std::string_view kind, std::string_view token, const Json& source,
                    const std::function<Json(const Json&)>& shown);
  // Page `page` of `token` received `document` of `kind`: a text naming the
  // fault when it is older than one the page already received. A document
  // the state never held (a match's own settings, say) is not judged. With
  // equal contents decided more than once, the received one counts as the
  // newest of them and what the page holds as the oldest, so a repeat never
  // passes for stale.
  std::optional<std::string> on_received(std::string_view page, std::string_view token, std::string_view kind,
                                         const Json& document);

 private:
  struct Decided {
    std::uint64_t version = 0;
    Json document;
  };
  using Key = std::pair<std::string, std::string>;  // (kind, token) / (kind, page)
  // Looked up by views: the world notes every kind after every step, and a
  // look that finds nothing changed allocates nothing.
  using KeyView = std::pair<std::string_view, std::string_view>;
  struct KeyLess {
    using is_transparent = void;
    bool operator()(KeyView a, KeyView b) const { return a < b; }
  };
  std::map<Key, std::vector<Decided>, KeyLess> decided_;
  std::map<Key, Json, KeyLess> sources_;         // the source last noted, by (kind, token)
  std::map<Key, std::uint64_t, KeyLess> held_;  // the oldest version the page's newest document may be
  std::uint64_t next_version_ = 1;
};

}  // namespace cv::overlay::game::explore
