// Plain HTTP request and response records shared by the server, the router
// and every handler, so handlers never see Beast types.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::net {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;  // as received, e.g. "GET"
  std::string target;  // raw request target, query included
  std::vector<HttpHeader> headers;
  std::string body;
  bool websocket_upgrade = false;

  // The raw path (before any '?') and the raw query (after it), undecoded.
  std::string_view path() const;
  std::string_view query() const;
  // First header of that name, compared case-insensitively.
  const std::string* header(std::string_view name) const;
};

struct HttpResponse {
  unsigned status = 200;
  std::vector<HttpHeader> headers;
  std::string body;

  HttpResponse() = default;
  HttpResponse(unsigned s, std::string content_type, std::string b);

  // Replaces a header of the same name (case-insensitive) or adds it.
  void set_header(std::string_view name, std::string value);
  const std::string* header(std::string_view name) const;
};

bool iequals(std::string_view a, std::string_view b);

// Percent escapes decoded; a malformed escape is kept as it stands.
// With `plus_is_space` a '+' becomes a space (form encoding).
std::string percent_decode(std::string_view text, bool plus_is_space);

// The value of query parameter `name` read as application/x-www-form-urlencoded.
// Present only when exactly one pair has that name; a pair without '=' has an
// empty value.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// Canonical reason phrase of a status, empty when it has none.
std::string_view reason_phrase(unsigned status);

}  // namespace cv::net
