// Response builders and request checks shared by the overlay's HTTP
// handlers, and the hop that keeps file and network work off the runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_exchange.h"

namespace cv::overlay_http {

inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";
inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

// {"error":"<text>"}; `text` is always a fixed literal of ours, so it is
// inserted as it stands.
net::HttpResponse json_error(unsigned status, std::string_view text);
net::HttpResponse status_text_response(unsigned status);
net::HttpResponse not_found_response();
net::HttpResponse overlay_refusal_page();

// Visible ASCII (space and tab allowed inside).
bool is_visible_ascii(std::string_view text);

// The explicit port of `text` read as a URL ("http://" put in front when it
// has no "://"), else its scheme's default port.
std::optional<std::uint16_t> url_port(std::string_view text);
bool host_names_server_port(const net::HttpRequest& request, std::uint16_t port);

// Same result as byte equality, in time that does not depend on where the
// texts differ.
bool token_equals(std::string_view given, std::string_view expected);
// The token parameter `name` is present once and equals a non-empty
// configured token (an empty configured token admits nothing).
bool query_token_ok(const net::HttpRequest& request, std::string_view name, std::string_view token);

// Runs `work` on the blocking pool and answers with its result; an escaped
// exception answers 500.
void respond_from_blocking_pool(std::shared_ptr<net::HttpExchange> exchange,
                                std::function<net::HttpResponse()> work);

}  // namespace cv::overlay_http
