/*
 * Copies a JSON tree under a size budget while hiding secrets, and estimates the size of trees by
 * similar per-value costs. One Redactor serves one copy: the remaining budget and the flags are
 * shared by the whole recursion, and finish() turns them into the result once copy() has returned.
 * Secrecy travels down as an argument, so whatever lies below a secret-like key inherits it. The
 * test on raw bytes uses the same name lists and cookie search, so a change to a list affects
 * both.
 */
#include "atlas/redact.h"

#include <array>
#include <string>

#include "atlas/limits.h"
#include "atlas/names.h"

namespace cv::atlas {

namespace {

// Entries must be lower case, since only the text compared with them is lowered. They match
// anywhere in a key, so "sign" also catches "signature" and "auth" also catches "author".
constexpr std::array<std::string_view, 10> kSecretKeys = {"apikey", "api_key", "api-key", "token", "session",
                                                          "cookie", "secret",  "sign",    "password", "auth"};
constexpr std::array<std::string_view, 16> kCookieNames = {
    "sessionid", "sessionid_ss", "sid_tt",         "sid_guard",           "uid_tt",        "uid_tt_ss",
    "sid_ucp_v1", "ssid_ucp_v1", "ttwid",          "odin_tt",             "mstoken",       "passport_csrf_token",
    "tt_csrf_token", "tt_chain_token", "cmpl_token", "multi_sids"};
constexpr std::string_view kRedactedText = "<redacted>";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…", one UTF-16 unit

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Tells whether `name` stands directly before position `end`. The length check keeps the unsigned
// subtraction below from wrapping.
bool ends_with_nocase(std::string_view text, std::size_t end, std::string_view name) {
  if (end < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (lower(text[end - name.size() + i]) != name[i]) return false;
  }
  return true;
}

bool contains_nocase(std::string_view text, std::string_view name) {
  if (text.size() < name.size()) return false;
  for (std::size_t at = 0; at + name.size() <= text.size(); ++at) {
    if (ends_with_nocase(text, at + name.size(), name)) return true;
  }
  return false;
}

// Every "=" is tried, not just the first: in "a=1; SID_TT=x" the first has no cookie name before
// it, the second does.
bool holds_cookie(std::string_view text) {
  for (std::size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
    for (std::string_view name : kCookieNames) {
      if (ends_with_nocase(text, eq, name)) return true;
    }
  }
  return false;
}

bool secret_key(std::string_view key) {
  for (std::string_view name : kSecretKeys) {
    if (contains_nocase(key, name)) return true;
  }
  return false;
}

// Signed, because the result is subtracted from a budget that may drop below zero.
std::int64_t units(std::string_view s) { return static_cast<std::int64_t>(utf16_length(s)); }

// The budget is tested before a value and charged after it, so the last value may overrun. With a
// budget of 1, a plain text of 100 units is still copied, leaves -101 and reports 102 bytes used.
class Redactor {
 public:
  explicit Redactor(std::int64_t budget) : remaining_(budget) {}

  // False when the value is left out.
  bool copy(const Json& in, Json& out, bool secret, int depth) {
    if (remaining_ < 1) {
      stop_short();
      return false;
    }
    switch (in.type()) {
      case Json::value_t::null:
        remaining_ -= 4;
        out = nullptr;
        return true;
      case Json::value_t::boolean:
        remaining_ -= 8;
        out = in;
        return true;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float:
        if (secret) {
          remaining_ -= 12;
          // The charge of 12 matches a redacted text: ten characters and two quotes.
          out = kRedactedText;
          secret_seen_ = true;
        } else {
          remaining_ -= 8;
          out = in;
        }
        return true;
      case Json::value_t::string:
        copy_string(in.get_ref<const std::string&>(), out, secret);
        return true;
      case Json::value_t::array:
      case Json::value_t::object:
        // Only containers are replaced at the depth limit; plain values at the same depth are
        // still copied.
        if (depth >= kRedactMaxDepth) {
          stop_short();
          remaining_ -= 3;
          out = kEllipsis;
          return true;
        }
        if (in.is_array()) {
          copy_array(in, out, secret, depth);
        } else {
          copy_object(in, out, secret, depth);
        }
        return true;
      default:
        // Binary values never come from the JSON reader; treat them as null.
        remaining_ -= 4;
        out = nullptr;
        return true;
    }
  }

  Redacted finish(Json value, std::int64_t budget) {
    Redacted r;
    r.value = std::move(value);
    r.truncated = truncated_;
    r.unread = unread_;
    r.secret_seen = secret_seen_;
    r.bytes_used = budget - remaining_ < 0 ? 0 : budget - remaining_;
    return r;
  }

 private:
  void copy_string(const std::string& s, Json& out, bool secret) {
    // UTF-16 units never outnumber UTF-8 bytes, so the cheap byte count spares most short texts
    // the full count.
    const bool long_text = s.size() > kRedactStringUnits && utf16_length(s) > kRedactStringUnits;
    if (long_text) truncated_ = true;
    // The whole text is checked: a cookie's name may come after the cut
    // while its value comes before it.
    if ((secret && !s.empty()) || holds_cookie(s)) {
      out = kRedactedText;
      secret_seen_ = true;
      remaining_ -= static_cast<std::int64_t>(kRedactedText.size()) + 2;
      return;
    }
    if (!long_text) {
      remaining_ -= units(s) + 2;
      out = s;
      return;
    }
    std::string cut(std::string_view(s).substr(0, utf16_prefix_bytes(s, kRedactStringUnits)));
    // One unit for the ellipsis and two for the quotes.
    remaining_ -= units(cut) + 1 + 2;
    cut.append(kEllipsis);
    out = std::move(cut);
  }

  void copy_array(const Json& in, Json& out, bool secret, int depth) {
    remaining_ -= 2;
    out = Json::array();
    std::size_t n = 0;
    for (const Json& element : in) {
      if (n == kRedactArrayElements || remaining_ < 1) {
        stop_short();
        break;
      }
      ++n;
      Json copied;
      if (!copy(element, copied, secret, depth + 1)) copied = nullptr;
      out.push_back(std::move(copied));
      remaining_ -= 1;
    }
  }

  void copy_object(const Json& in, Json& out, bool secret, int depth) {
    remaining_ -= 2;
    out = Json::object();
    std::size_t n = 0;
    for (auto it = in.begin(); it != in.end(); ++it) {
      const std::string& key = it.key();
      // Skipped before the count and the budget test, so it takes no place and sets no flag.
      if (depth == 0 && key == "payloadAsU8") continue;
      if (n == kRedactObjectEntries || remaining_ < 1) {
        stop_short();
        break;
      }
      ++n;
      const bool secret_here = secret || secret_key(key);
      // Set for the key alone, whatever the value: even a null under "token" makes
      // clears_raw_bytes() false.
      if (secret_here) secret_seen_ = true;
      Json copied;
      if (!copy(it.value(), copied, secret_here, depth + 1)) continue;
      out[key] = std::move(copied);
      // With the 2 charged for the object, {"a": null} costs 2 + 4 + (1 + 4) = 11.
      remaining_ -= units(key) + 4;
    }
  }

  // A value or the rest of a container is left unread.
  void stop_short() {
    truncated_ = true;
    unread_ = true;
  }

  std::int64_t remaining_;
  bool truncated_ = false;
  bool unread_ = false;
  bool secret_seen_ = false;
};

class SizeEstimate {
 public:
  // False once the walk should stop.
  bool add(const Json& v) {
    if (++values_ > kSizeEstimateValues) {
      // Too many values are reported as over the cap, so a caller never takes the partial sum for
      // the real size.
      total_ = kSizeEstimateCap + 1;
      return false;
    }
    switch (v.type()) {
      case Json::value_t::null: total_ += 4; break;
      case Json::value_t::string: total_ += units(v.get_ref<const std::string&>()) + 2; break;
      case Json::value_t::array:
        // One per element and two for the brackets, so [1,2,3] comes to 5 + 24 = 29. Testing the
        // cap here stops a huge array before its elements are walked.
        total_ += static_cast<std::int64_t>(v.size()) + 2;
        if (over()) return false;
        for (const Json& e : v) {
          if (!add(e)) return false;
        }
        break;
      case Json::value_t::object:
        for (auto it = v.begin(); it != v.end(); ++it) {
          total_ += units(it.key()) + 4;
          if (over()) return false;
          if (!add(it.value())) return false;
        }
        break;
      default: total_ += 8; break;
    }
    return !over();
  }
  std::int64_t total() const { return total_; }

 private:
  bool over() const { return total_ > kSizeEstimateCap; }
  std::int64_t total_ = 0;
  std::uint64_t values_ = 0;
};

}  // namespace

Redacted redact_json(const Json& value, std::int64_t budget) {
  Redactor r(budget);
  Json out;
  // The root is refused only when the budget starts below 1; the result is then null, marked
  // truncated and unread.
  if (!r.copy(value, out, false, 0)) out = nullptr;
  return r.finish(std::move(out), budget);
}

std::int64_t json_size_estimate(const Json& value) {
  SizeEstimate e;
  // The return value can be dropped because the total tells the same: above kSizeEstimateCap it
  // means "too big", not a size.
  e.add(value);
  return e.total();
}

bool bytes_look_secret(std::string_view bytes) {
  // Lowered once, so a plain find serves for each name. Key names count anywhere, since raw bytes
  // do not show where a key begins or ends.
  std::string lowered(bytes);
  for (char& c : lowered) c = lower(c);
  if (holds_cookie(lowered)) return true;
  for (std::string_view name : kSecretKeys) {
    if (lowered.find(name) != std::string::npos) return true;
  }
  return false;
}

}  // namespace cv::atlas
