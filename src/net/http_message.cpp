/*
 * Helpers for HTTP messages: looking up and setting headers, splitting a request target, decoding
 * query parameters and naming status codes. Requests and responses share one header search, which
 * ignores case. A parameter is usually found by passing the result of query() to query_param(),
 * which splits the text before percent_decode() touches the pieces.
 */
#include "net/http_message.h"

#include <cctype>

#include "common/hex.h"

namespace cv::net {
namespace {

const std::string* find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    // The first match wins. The pointer leads into the vector, so adding headers can invalidate
    // it.
    if (iequals(h.name, name)) return &h.value;
  }
  return nullptr;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because std::tolower is undefined for negative char values, which bytes
    // from 0x80 up can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view HttpRequest::path() const {
  std::string_view t = target;
  // Without a '?', find() gives npos and substr() takes the whole target. The view is valid only
  // while `target` is unchanged.
  return t.substr(0, t.find('?'));
}

std::string_view HttpRequest::query() const {
  std::string_view t = target;
  auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

const std::string* HttpRequest::header(std::string_view name) const { return find_header(headers, name); }

HttpResponse::HttpResponse(unsigned s, std::string content_type, std::string b) : status(s), body(std::move(b)) {
  if (!content_type.empty()) headers.push_back({"Content-Type", std::move(content_type)});
}

void HttpResponse::set_header(std::string_view name, std::string value) {
  for (auto& h : headers) {
    if (iequals(h.name, name)) {
      // Keeps the header's place and the spelling of its name; only the value changes.
      h.value = std::move(value);
      return;
    }
  }
  headers.push_back({std::string(name), std::move(value)});
}

const std::string* HttpResponse::header(std::string_view name) const { return find_header(headers, name); }

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // "%41" gives 4 * 16 + 1 = 65, an 'A'. A '%' without two hex digits after it, as in "%4" or
    // "%zz", is copied as it stands. Decoded characters skip the plus rule below, so "%2B" stays a
    // '+'.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex::digit_value(text[i + 1]);
      int lo = hex::digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  std::optional<std::string> found;
  int count = 0;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // Decoded after the split, so an encoded '&' or '=' belongs to the name or value it stands in.
    std::string key = percent_decode(pair.substr(0, eq), true);
    if (key != name) continue;
    // A repeated name counts as no answer: "a=1&a=2" gives nullopt for a, just as if it were
    // missing.
    if (++count > 1) return std::nullopt;
    // Only the first '=' separates, so "a=b=c" gives "b=c". A bare "a" gives an empty string, not
    // nullopt.
    found = eq == std::string_view::npos ? std::string{} : percent_decode(pair.substr(eq + 1), true);
  }
  return found;
}

std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Codes not listed get an empty phrase.
    default: return {};
  }
}

}  // namespace cv::net
