// Response builders and request checks shared by every overlay HTTP handler,
// so each status, header and text is spelled in one place, and the hop that
// keeps file and network work off the runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "common/json.h"
#include "net/http_exchange.h"
#include "net/http_message.h"

namespace cv::overlay::http {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
inline constexpr std::string_view kHtmlContentType = "text/html; charset=utf-8";

// 200 with the JSON text.
net::HttpResponse json_response(const Json& value);
// {"error":"<text>"}: the text goes in verbatim, so callers pass fixed literals only.
net::HttpResponse json_error(unsigned status, std::string_view text);
// The status's reason phrase as plain text ("Error" when it has none).
net::HttpResponse status_text_response(unsigned status);
net::HttpResponse not_found_response();
// What a page opened outside the desktop application gets instead.
net::HttpResponse overlay_refusal_page();

// The request's Host names the server's own port.
bool host_names_server_port(const net::HttpRequest& request, std::uint16_t port);

// Visible ASCII (space and tab allowed inside).
bool is_visible_ascii(std::string_view text);

// The token parameter `name` is present once and equals a non-empty
// configured token (an empty configured token admits nothing).
bool query_token_ok(const net::HttpRequest& request, std::string_view name, std::string_view token);

// Runs `work` on the blocking pool and answers with its result; an escaped
// exception answers 500.
void respond_from_blocking_pool(std::shared_ptr<net::HttpExchange> exchange,
                                std::function<net::HttpResponse()> work);

}  // namespace cv::overlay::http
