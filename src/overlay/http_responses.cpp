/*
 * Builds the overlay's standard replies and checks which port a request's Host names. The builders
 * return complete responses for the caller to send or extend with headers.
 */
#include "overlay/http_responses.h"

#include "common/json_writer.h"
#include "overlay/url_port.h"

namespace cv {

net::HttpResponse json_response(const Json& value) {
  return net::HttpResponse(200, std::string(kJsonContentType), json::dump(value));
}

net::HttpResponse json_error(unsigned status, std::string_view text) {
  return net::HttpResponse(status, std::string(kJsonContentType), "{\"error\":\"" + std::string(text) + "\"}");
}

net::HttpResponse status_text_response(unsigned status) {
  std::string_view phrase = net::reason_phrase(status);
  return net::HttpResponse(status, std::string(kTextContentType), std::string(phrase.empty() ? "Error" : phrase));
}

net::HttpResponse not_found_response() { return net::HttpResponse(404, std::string(kTextContentType), "Not Found"); }

net::HttpResponse overlay_refusal_page() {
  net::HttpResponse response(403, std::string(kTextContentType),
                             "This Corvantis overlay must be opened directly from the Corvantis app. "
                             "Copy the overlay URL from the app into your browser source again.\n");
  // Without this a browser could keep the refusal and show it again later.
  response.set_header("cache-control", "no-store");
  return response;
}

bool host_names_server_port(const net::HttpRequest& request, std::uint16_t port) {
  const std::string* host = request.header("host");
  if (!host) return false;
  for (char c : *host) {
    auto u = static_cast<unsigned char>(c);
    // The cast makes bytes from 0x80 up compare as large values, so they are refused even where
    // char is signed.
    if (c != '\t' && (u < 0x20 || u >= 0x7f)) return false;
  }
  return url_port(*host) == port;
}

}  // namespace cv
