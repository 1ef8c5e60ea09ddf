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
#include "overlay/http_responses.h"

namespace cv::overlay_http {

inline constexpr std::string_view kJsonType = kJsonContentType;
inline constexpr std::string_view kTextType = kTextContentType;
inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

// The response builders every overlay route shares.
using cv::host_names_server_port;
using cv::json_error;
using cv::not_found_response;
using cv::overlay_refusal_page;
using cv::status_text_response;

// Visible ASCII (space and tab allowed inside).
bool is_visible_ascii(std::string_view text);

// The token parameter `name` is present once and equals a non-empty
// configured token (an empty configured token admits nothing).
bool query_token_ok(const net::HttpRequest& request, std::string_view name, std::string_view token);

// Runs `work` on the blocking pool and answers with its result; an escaped
// exception answers 500.
void respond_from_blocking_pool(std::shared_ptr<net::HttpExchange> exchange,
                                std::function<net::HttpResponse()> work);

}  // namespace cv::overlay_http
