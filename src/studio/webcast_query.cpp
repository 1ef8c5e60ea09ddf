#include "studio/webcast_query.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "common/json_writer.h"
#include "common/lenient_json.h"
#include "common/text.h"
#include "studio/page_scripts.h"

namespace cv {

namespace {

constexpr std::int64_t kRetryCode = 10011;
constexpr std::size_t kMaxGifts = 2000;

std::string retry_code_key() { return std::string("status") + "_code"; }

std::string_view item_name(std::string_view item) { return item.substr(0, item.find('=')); }

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::string join(const std::vector<std::string_view>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string field_tail(const FieldPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) out += "&" + form_encode(name) + "=" + form_encode(value);
  return out;
}

// The fixed query of the public web host, as its own web client sends it.
std::string web_fixed_query(std::string_view room) {
  const std::array<std::pair<std::string, std::string>, 9> pairs = {{
      {"aid", "1988"},
      {"app_name", "tiktok_web"},
      {"channel", "tiktok_web"},
      {"cookie_enabled", "true"},
      {"device_platform", "web_pc"},
      {"focus_state", "true"},
      {"is_page_visible", "true"},
      {"is_fullscreen", "true"},
      {"browser_language", "en-US"},
  }};
  std::string out;
  for (const auto& [name, value] : pairs) out += form_encode(name) + "=" + form_encode(value) + "&";
  out += form_encode(room_param_name()) + "=" + form_encode(room);
  return out;
}

std::optional<std::string> first_url(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_object()) return std::nullopt;
  auto list = it->find("url_list");
  if (list == it->end() || !list->is_array() || list->empty() || !(*list)[0].is_string()) return std::nullopt;
  return (*list)[0].get<std::string>();
}

}  // namespace

std::string room_param_name() { return std::string("room") + "_id"; }
std::string studio_api_origin() { return std::string("https://") + "webcast.tiktok.com"; }
std::string web_api_origin() { return std::string("https://") + "www.tiktok.com"; }

std::string build_webcast_path(std::string_view path) {
  return "/" + std::string(path.substr(std::min(path.find_first_not_of('/'), path.size())));
}

bool is_relative_api_path(std::string_view path) {
  auto rest = path.substr(std::min(path.find_first_not_of('/'), path.size()));
  if (rest.empty()) return false;
  for (unsigned char c : rest) {
    const bool plain = std::isalnum(c) || std::string_view("-._~/%!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                                              std::string_view::npos;
    if (!plain) return false;
  }
  auto segments = split(rest, '/');
  // A scheme-like first segment or an empty segment would read as an address
  // of its own rather than a path.
  if (segments.front().find(':') != std::string_view::npos) return false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto segment = segments[i];
    if (segment == "." || segment == "..") return false;
    if (segment.empty() && i + 1 < segments.size()) return false;
  }
  return true;
}

bool webcast_query_param_allowed(std::string_view item) {
  static constexpr std::array<std::string_view, 7> dropped = {"rank_type", "region_type", "pack_level", "gap_types",
                                                              "anchor_ids", "count", "offset"};
  auto name = item_name(item);
  return std::find(dropped.begin(), dropped.end(), name) == dropped.end();
}

std::optional<std::string> base_query_from_request_url(std::string_view url) {
  if (url.find("/webcast/") == std::string_view::npos || url.find("anchor_id=") == std::string_view::npos ||
      url.find("room_id=") == std::string_view::npos) {
    return std::nullopt;
  }
  auto q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> kept;
  for (auto item : split(url.substr(q + 1), '&')) {
    if (webcast_query_param_allowed(item)) kept.push_back(item);
  }
  if (kept.empty()) return std::nullopt;
  return join(kept, "&");
}

std::optional<std::string> room_from_base(std::string_view base) {
  base = base.substr(std::min(base.find_first_not_of('&'), base.size()));
  const auto wanted = room_param_name();
  for (auto item : split(base, '&')) {
    if (item.empty()) continue;
    auto eq = item.find('=');
    auto name = form_decode(item.substr(0, eq));
    if (name != wanted) continue;
    auto value = eq == std::string_view::npos ? std::string() : form_decode(item.substr(eq + 1));
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::string form_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string form_decode(std::string_view text) {
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() + 0 && hexval(text[i + 1]) >= 0 && hexval(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexval(text[i + 1]) * 16 + hexval(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

FieldPairs field_pairs(const Json& fields) {
  FieldPairs out;
  if (!fields.is_object()) return out;
  for (const auto& [name, value] : fields.items()) {
    out.emplace_back(name, value.is_string() ? value.get<std::string>() : json::dump(value));
  }
  return out;
}

PageFetchPlan plan_page_fetch(std::string_view path, const Json& fields, std::string_view method, bool form,
                              std::string_view base, std::string_view room) {
  const auto pairs = field_pairs(fields);
  const auto tail = field_tail(pairs);
  const auto api_path = build_webcast_path(path);
  PageFetchPlan plan;
  plan.first_url = studio_api_origin() + api_path + "?" + std::string(base) + tail;
  plan.second_url = web_api_origin() + api_path + "?" + web_fixed_query(room) + tail;

  const bool is_get = method.size() == 3 && std::tolower(static_cast<unsigned char>(method[0])) == 'g' &&
                      std::tolower(static_cast<unsigned char>(method[1])) == 'e' &&
                      std::tolower(static_cast<unsigned char>(method[2])) == 't';
  if (is_get) {
    plan.init_text = R"({"method":"GET","credentials":"include","headers":{"accept":"application/json"}})";
    return plan;
  }
  const std::string head =
      R"({"method":"POST","credentials":"include","headers":{"accept":"application/json","content-type":")";
  if (form) {
    std::string body = form_encode(room_param_name()) + "=" + form_encode(room);
    for (const auto& [name, value] : pairs) body += "&" + form_encode(name) + "=" + form_encode(value);
    plan.init_text = head + R"(application/x-www-form-urlencoded"},"body":)" + js_string_literal(body) + "}";
  } else {
    Json body = Json::object();
    body[room_param_name()] = std::string(room);
    if (fields.is_object()) {
      for (const auto& [name, value] : fields.items()) body[name] = value;
    }
    plan.init_text = head + R"(application/json"},"body":)" + js_string_literal(json::dump(body)) + "}";
  }
  return plan;
}

bool wants_second_address(const Json& answer) {
  if (!answer.is_object()) return false;
  auto it = answer.find(retry_code_key());
  if (it == answer.end()) return false;
  auto code = lenient::to_i64(&*it, lenient::Int::Exact);
  return code && *code == kRetryCode;
}

std::optional<std::int64_t> integer_status_code(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("status_code");
  if (it == answer.end()) return std::nullopt;
  return lenient::to_i64(&*it, lenient::Int::Exact);
}

std::string webcast_fetch_address(std::string_view kind, std::optional<std::int64_t> rank_type,
                                  std::string_view base) {
  std::string path;
  std::string extra;
  if (kind == "rank") {
    path = "/webcast/ranklist/list/v2/";
    extra = "&rank_type=" + std::to_string(rank_type.value_or(8)) + "&region_type=1";
  } else if (kind == "fanclub") {
    path = "/webcast/privilege/fans_rank_list/";
    extra = "&count=100&rank_type=" + std::to_string(rank_type.value_or(1));
  } else if (kind == "rewards") {
    path = "/webcast/wallet_api_tiktok/real_time_live_rewards";
  } else if (kind == "rewards_status") {
    path = "/webcast/wallet_api_tiktok/decoupling_info";
  } else if (kind == "giftlist") {
    path = "/webcast/gift/list/";
    extra = "&fetch_giftlist_from=12&app_language=en&language=en&webcast_language=en";
  } else {
    path = "/webcast/gift/gallery/";
  }
  std::set<std::string_view> extra_names;
  for (auto item : split(extra, '&')) {
    if (!item_name(item).empty()) extra_names.insert(item_name(item));
  }
  std::vector<std::string_view> kept;
  for (auto item : split(base, '&')) {
    if (!extra_names.count(item_name(item))) kept.push_back(item);
  }
  return studio_api_origin() + build_webcast_path(path) + "?" + join(kept, "&") + extra;
}

Json reduce_gift_list(const Json& data) {
  std::vector<const Json*> sources;
  auto add = [&](const Json& owner, const char* key) {
    if (!owner.is_object()) return;
    auto it = owner.find(key);
    if (it != owner.end() && it->is_array()) sources.push_back(&*it);
  };
  if (data.is_object()) {
    auto pages = data.find("pages");
    if (pages != data.end() && pages->is_array()) {
      for (const Json& page : *pages) {
        add(page, "gifts");
        add(page, "backfill_gifts");
      }
    }
    add(data, "gifts");
  }
  std::set<std::string> seen;
  Json gifts = Json::array();
  std::uint64_t shown = 0;
  for (const Json* source : sources) {
    for (const Json& gift : *source) {
      if (gifts.size() >= kMaxGifts) break;
      if (!gift.is_object()) continue;
      auto idv = gift.find("id");
      if (idv == gift.end()) continue;
      std::string id;
      if (idv->is_string()) id = idv->get<std::string>();
      else if (idv->is_number()) id = json::dump(*idv);
      else continue;
      auto namev = gift.find("name");
      const std::string name = namev != gift.end() && namev->is_string() ? std::string(trim_unicode(namev->get_ref<const std::string&>())) : "";
      bool selected;
      if (id == "7934") {
        selected = !name.empty();
      } else {
        std::int64_t type = lenient::to_i64(lenient::member(gift, "type"), lenient::Int::Exact).value_or(0);
        selected = (type == 1 || type == 2 || type == 4) && !lenient::flag(gift, "is_effect_befview") &&
                   !name.empty() && !lenient::flag(gift, "is_box_gift");
      }
      if (!selected) continue;
      if (!seen.insert(id).second) continue;
      if (lenient::flag(gift, "is_displayed_on_panel")) ++shown;
      Json entry = Json::object();
      entry["id"] = id;
      entry["name"] = name;
      auto coins = gift.find("diamond_count");
      entry["coins"] = coins != gift.end() ? lenient::to_i64(&*coins, lenient::Int::Exact).value_or(0) : 0;
      auto image = first_url(gift, "icon");
      if (!image) image = first_url(gift, "image");
      entry["imageUrl"] = image.value_or("");
      gifts.push_back(std::move(entry));
    }
    if (gifts.size() >= kMaxGifts) break;
  }
  if (gifts.empty()) return nullptr;
  Json out = Json::object();
  out["gifts"] = std::move(gifts);
  out["shown"] = shown;
  return out;
}

}  // namespace cv
