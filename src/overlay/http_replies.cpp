/*
 * Vets header text and query tokens for the overlay handlers and runs slow work on the blocking
 * pool. The posted job owns the exchange and the work, so both outlive the handler that started
 * them.
 */
#include "overlay/http_replies.h"

#include <exception>
#include <utility>

#include "runtime/blocking.h"
#include "net/http_message.h"
#include "overlay/token_compare.h"

namespace cv::overlay_http {

bool is_visible_ascii(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

bool query_token_ok(const net::HttpRequest& request, std::string_view name, std::string_view token) {
  auto given = net::query_param(request.query(), name);
  // A missing parameter stops here, so the comparison only sees a value that was given.
  return given && overlay_token_matches(*given, token);
}

void respond_from_blocking_pool(std::shared_ptr<net::HttpExchange> exchange,
                                std::function<net::HttpResponse()> work) {
  rt::post_blocking([exchange = std::move(exchange), work = std::move(work)]() {
    // Declared outside the try so that success and failure both reach the single respond call
    // below.
    net::HttpResponse response;
    try {
      response = work();
    } catch (const std::exception&) {
      response = status_text_response(500);
    }
    exchange->respond(std::move(response));
  });
}

}  // namespace cv::overlay_http
