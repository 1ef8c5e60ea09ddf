// The port an address text names: the Host header of an HTTP request, an
// Origin header or a page's own origin. Pages reached through a proxy or a
// port forward name another port than the server's own, which is how they
// are told apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_message.h"

namespace cv {

// Decimal digits only, 0 to 65535; nothing for anything else.
std::optional<std::uint16_t> decimal_port(std::string_view digits);

// A text holding "://" is read as a URL; anything else as "http://" + text.
// The explicit port, else the scheme's default (http/ws 80, https/wss 443,
// ftp 21), else nothing; nothing for a text that is no URL.
std::optional<std::uint16_t> url_port(std::string_view text);

// A header's value; empty when it holds anything but visible ASCII, space
// and tab; nothing when the header is missing.
std::optional<std::string> header_text(const net::HttpRequest& request, std::string_view name);

}  // namespace cv
