// Response builders shared by every overlay HTTP handler, so each status,
// header and text is spelled in one place.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/json.h"
#include "net/http_message.h"

namespace cv {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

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

}  // namespace cv
