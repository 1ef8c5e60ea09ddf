/*
 * Answers what a gift costs from two maps, by id and by name, parsed once from the built-in
 * document on first use. Parsing is all or nothing: one bad price rejects the whole document. A
 * lookup tries the id first and then the name, and finding neither gives nothing, so the caller
 * chooses the fallback.
 */
#include "normalize/gift_cost_table.h"

#include "common/json_reader.h"
#include "common/lenient_json.h"
#include "common/unicode_case.h"
#include "normalize/message_fields.h"
#include "normalize/unicode_text.h"

namespace cv::norm {
namespace {

template <typename Map>
bool read_prices(const Json& document, std::string_view key, Map& out) {
  const Json* prices = lenient::member(document, key);
  if (!prices || !prices->is_object()) return false;
  for (auto it = prices->begin(); it != prices->end(); ++it) {
    auto price = lenient::to_i64(&it.value(), lenient::Int::Exact);
    // Entries read before the bad one stay in the map; the caller discards the whole table on
    // failure.
    if (!price) return false;
    out.insert_or_assign(it.key(), *price);
  }
  return true;
}

}  // namespace

std::optional<GiftCostTable> parse_gift_cost_document(std::string_view document) {
  auto parsed = json::parse(document);
  if (!parsed) return std::nullopt;
  GiftCostTable table;
  if (!read_prices(*parsed, "byId", table.by_id) || !read_prices(*parsed, "byName", table.by_name)) {
    return std::nullopt;
  }
  return table;
}

const GiftCostTable& gift_cost_table() {
  // The build checks the document and a unit test parses it, so the empty
  // fallback (every gift at the floor price) is never reached in a release.
  static const GiftCostTable table = parse_gift_cost_document(gift_coins_document()).value_or(GiftCostTable{});
  return table;
}

std::optional<std::int64_t> lookup_gift_cost(std::int64_t gift_id, std::string_view gift_name) {
  const GiftCostTable& table = gift_cost_table();
  if (gift_id >= 1) {
    // Ids are stored as the document's text keys, so 12 is looked up as "12".
    auto it = table.by_id.find(std::to_string(gift_id));
    if (it != table.by_id.end()) return it->second;
  }
  // Only the argument is normalised, so the document's name keys must already be trimmed and
  // lower-case: " Rose " finds "rose", but a key "Rose" would never match.
  std::string name = lower_unicode(trim_white_space(gift_name));
  if (!name.empty()) {
    auto it = table.by_name.find(name);
    if (it != table.by_name.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace cv::norm
