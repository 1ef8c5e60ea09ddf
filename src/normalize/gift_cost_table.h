// Diamond prices of gifts by id and by name, for gift messages that arrive
// without their own price. Built once from a document compiled into the
// program; read without locking afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "normalize/text_hash.h"

namespace cv::norm {

struct GiftCostTable {
  std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> by_id;
  std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> by_name;
};

// The document as compiled in.
std::string_view gift_coins_document();

// The two maps of a document; nothing when it is not a JSON object whose
// "byId" and "byName" are objects of integers.
std::optional<GiftCostTable> parse_gift_cost_document(std::string_view document);

const GiftCostTable& gift_cost_table();

// The price by id (ids of at least 1), else by trimmed, lower-cased name.
std::optional<std::int64_t> lookup_gift_cost(std::int64_t gift_id, std::string_view gift_name);

}  // namespace cv::norm
