/*
 * Builds the small fixed responses the overlay handlers share, checks a request's Host, header
 * text and token, and carries slow work to the blocking pool. The builders return plain values
 * with no shared state, so they can be called from a strand or a pool thread alike. Handlers that
 * read files pass a closure to the pool hop, which turns its result, or its exception, into the
 * one answer the exchange gets.
 */
#include "overlay/http/http_responses.h"

#include <exception>
#include <utility>

#include "common/json_writer.h"
#include "overlay/http/token_compare.h"
#include "overlay/http/url_port.h"
#include "runtime/blocking.h"

namespace cv::overlay::http {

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
  // A cached refusal could otherwise be shown again after the address has been corrected.
  response.set_header("cache-control", "no-store");
  return response;
}

bool host_names_server_port(const net::HttpRequest& request, std::uint16_t port) {
  const std::string* host = request.header("host");
  if (!host) return false;
  for (char c : *host) {
    // Plain char may be signed, so without the cast bytes from 0x80 up would compare as negative
    // numbers.
    auto u = static_cast<unsigned char>(c);
    if (c != '\t' && (u < 0x20 || u >= 0x7f)) return false;
  }
  return url_port(*host) == port;
}

bool is_visible_ascii(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

bool query_token_ok(const net::HttpRequest& request, std::string_view name, std::string_view token) {
  auto given = net::query_param(request.query(), name);
  return given && overlay_token_matches(*given, token);
}

void respond_from_blocking_pool(std::shared_ptr<net::HttpExchange> exchange,
                                std::function<net::HttpResponse()> work) {
  // The task owns the exchange, so a `work` closure that holds only a reference to it, as the
  // render and board routes pass, stays valid while it runs.
  rt::post_blocking([exchange = std::move(exchange), work = std::move(work)]() {
    net::HttpResponse response;
    try {
      response = work();
    } catch (const std::exception&) {
      response = status_text_response(500);
    }
    // Answering outside the try keeps an exception thrown by respond itself from causing a second
    // answer.
    exchange->respond(std::move(response));
  });
}

}  // namespace cv::overlay::http
