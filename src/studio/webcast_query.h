// Building the addresses, bodies and scripts of the web-API requests that run
// inside the studio page. Pure text work; the requests are in webcast_request.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace cv {

// The room parameter of the web API.
std::string room_param_name();
// Origins the in-page requests go to: the studio's own API host, and the
// public web host used when the first one asks for a retry.
std::string studio_api_origin();
std::string web_api_origin();

// "/" followed by `path` without its leading slashes.
std::string build_webcast_path(std::string_view path);
// A host-supplied path is taken only when it names a plain path on the API
// origin: path characters only, no "." or ".." or empty segment, no query, no
// scheme-like first segment.
bool is_relative_api_path(std::string_view path);

// False for the seven request-specific parameters a captured query drops.
bool webcast_query_param_allowed(std::string_view item);
// The base query of one of the page's own requests, or nothing when the
// address is not one of them or keeps no item.
std::optional<std::string> base_query_from_request_url(std::string_view url);
// The first room parameter of a base query, decoded; nothing when missing or empty.
std::optional<std::string> room_from_base(std::string_view base);

// application/x-www-form-urlencoded: space as "+", A-Z a-z 0-9 * - . _ kept.
std::string form_encode(std::string_view text);
std::string form_decode(std::string_view text);

using FieldPairs = std::vector<std::pair<std::string, std::string>>;
FieldPairs field_pairs(const Json& fields);

struct PageFetchPlan {
  std::string first_url;
  std::string second_url;
  std::string init_text;  // a JS object literal
};
PageFetchPlan plan_page_fetch(std::string_view path, const Json& fields, std::string_view method, bool form,
                              std::string_view base, std::string_view room);

// The answer's retry code asks for the second address.
bool wants_second_address(const Json& answer);
// An integer status code within the signed 64-bit range, else nothing.
std::optional<std::int64_t> integer_status_code(const Json& answer);

// The read-only fetch of `kind`.
std::string webcast_fetch_address(std::string_view kind, std::optional<std::int64_t> rank_type,
                                  std::string_view base);
// The gift catalogue of a gift-list answer, or null when nothing is selected.
Json reduce_gift_list(const Json& data);

}  // namespace cv
