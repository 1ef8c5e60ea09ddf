#include "studio/webcast_request.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "common/json_reader.h"
#include "studio/page_scripts.h"
#include "studio/webcast_query.h"

namespace cv {

namespace {

constexpr auto kCaptureWindow = std::chrono::seconds(9);
constexpr auto kCaptureRead = std::chrono::seconds(3);

std::string page_address_marker() { return std::string("stu") + "dio"; }
std::string listen_method() { return std::string("Network.") + "enable"; }
std::string request_event_method() { return std::string("Network.") + "requestWillBeSent"; }

std::mutex g_base_mutex;
std::optional<std::string> g_base;
std::uint64_t g_base_generation = 0;

// Runs `script` on the targets in order; the first JSON object is the answer.
Awaitable<Result<Json>> first_object_answer(const std::vector<std::string>& targets, const std::string& script) {
  for (const auto& url : targets) {
    auto session = co_await cdp_ws_connect(url);
    if (!session) continue;
    auto value = co_await cdp_evaluate(*session, script);
    if (value && value->is_object()) co_return std::move(*value);
  }
  co_return Failure{"no answer"};
}

// The request address of a network event, when it is one.
const Json* request_url(const Json& event) {
  if (!event.is_object()) return nullptr;
  auto method = event.find("method");
  if (method == event.end() || !method->is_string() || *method != request_event_method()) return nullptr;
  auto params = event.find("params");
  if (params == event.end() || !params->is_object()) return nullptr;
  auto request = params->find("request");
  if (request == params->end() || !request->is_object()) return nullptr;
  auto url = request->find("url");
  if (url == request->end() || !url->is_string()) return nullptr;
  return &*url;
}

Awaitable<std::optional<std::string>> listen_for_base(DevToolsSession& session) {
  const auto deadline = SteadyClock::now() + kCaptureWindow;
  for (;;) {
    auto read = co_await cdp_read_step(session, SteadyClock::now() + kCaptureRead);
    if (read.kind == ReadOutcome::Kind::Closed || read.kind == ReadOutcome::Kind::Error) co_return std::nullopt;
    if (read.kind == ReadOutcome::Kind::Value) {
      if (const Json* url = request_url(read.value)) {
        if (auto base = base_query_from_request_url(url->get_ref<const std::string&>())) co_return base;
      }
    }
    if (SteadyClock::now() >= deadline) co_return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> webcast_targets_from_listing(const Json& listing) {
  std::vector<std::string> out;
  if (!listing.is_array()) return out;
  const auto marker = page_address_marker();
  for (const Json& t : listing) {
    if (!t.is_object()) continue;
    auto type = t.find("type");
    if (type == t.end() || !type->is_string() || *type != "page") continue;
    std::string url;
    if (auto u = t.find("url"); u != t.end() && u->is_string()) url = u->get<std::string>();
    std::transform(url.begin(), url.end(), url.begin(), [](unsigned char c) { return std::tolower(c); });
    if (url.find(marker) == std::string::npos) continue;
    auto ws = t.find("webSocketDebuggerUrl");
    if (ws == t.end() || !ws->is_string()) continue;
    out.push_back(ws->get<std::string>());
  }
  return out;
}

Awaitable<Result<std::vector<std::string>>> find_webcast_page_target() {
  auto listing = co_await fetch_target_listing();
  if (!listing) co_return Failure{listing.error()};
  co_return webcast_targets_from_listing(*listing);
}

Awaitable<Result<std::vector<std::string>>> webcast_page_targets() {
  auto studio = co_await find_webcast_page_target();
  if (studio && !studio->empty()) co_return studio;
  co_return co_await find_page_target();
}

std::optional<std::string> captured_base_params() {
  std::lock_guard<std::mutex> hold(g_base_mutex);
  return g_base;
}

std::uint64_t captured_base_generation() {
  std::lock_guard<std::mutex> hold(g_base_mutex);
  return g_base_generation;
}

void store_captured_base_params(std::string base, std::uint64_t generation) {
  std::lock_guard<std::mutex> hold(g_base_mutex);
  if (generation == g_base_generation) g_base = std::move(base);
}

void clear_captured_base_params() {
  std::lock_guard<std::mutex> hold(g_base_mutex);
  g_base.reset();
  ++g_base_generation;
}

Awaitable<Result<std::string>> capture_webcast_base_params() {
  // Read before anything waits: a connect during the capture makes it stale.
  const std::uint64_t generation = captured_base_generation();
  if (auto known = captured_base_params()) co_return std::move(*known);
  auto targets = co_await webcast_page_targets();
  if (!targets) co_return Failure{targets.error()};
  for (const auto& url : *targets) {
    auto session = co_await cdp_ws_connect(url);
    if (!session) continue;
    if (!co_await cdp_call(*session, listen_method(), Json::object())) continue;
    if (auto base = co_await listen_for_base(*session)) {
      store_captured_base_params(*base, generation);
      co_return std::move(*base);
    }
  }
  co_return Failure{"no base params captured"};
}

Awaitable<Result<Json>> page_fetch(std::string path, Json fields, std::string method, bool form) {
  auto base = co_await capture_webcast_base_params();
  if (!base) co_return Failure{base.error()};
  auto room = room_from_base(*base);
  if (!room) co_return Failure{"no room in base"};
  const auto plan = plan_page_fetch(path, fields, method, form, *base, *room);

  std::optional<Json> answer;
  for (const auto* url : {&plan.first_url, &plan.second_url}) {
    auto targets = co_await webcast_page_targets();
    if (!targets) co_return Failure{targets.error()};
    auto got = co_await first_object_answer(*targets, page_fetch_script(*url, plan.init_text));
    if (!got) break;
    answer = std::move(*got);
    if (url == &plan.second_url || !wants_second_address(*answer)) break;
  }
  if (!answer) co_return Failure{"mod action failed"};
  co_return std::move(*answer);
}

Awaitable<report::ModResult> mod_action(cmd::ModAction command) {
  report::ModResult result;
  result.id = command.id;
  result.data = nullptr;
  // The path is the one part of the address the host chooses; it may only
  // name a path on the API origin.
  if (!is_relative_api_path(command.path)) co_return result;
  auto answer = co_await page_fetch(std::move(command.path), std::move(command.fields), std::move(command.method),
                                    command.form);
  if (!answer) co_return result;
  result.available = true;
  result.status_code = integer_status_code(*answer);
  result.data = std::move(*answer);
  co_return result;
}

Awaitable<report::WebcastData> webcast_fetch(cmd::WebcastFetch command) {
  report::WebcastData result;
  result.id = command.id;
  result.data = nullptr;
  auto base = co_await capture_webcast_base_params();
  if (!base) co_return result;
  const auto address = webcast_fetch_address(command.kind, command.rank_type, *base);
  auto targets = co_await webcast_page_targets();
  if (!targets) co_return result;
  auto answer = co_await first_object_answer(*targets, webcast_fetch_script(address));
  if (!answer) co_return result;
  auto code = answer->find("status_code");
  if (code == answer->end() || !code->is_number_integer() || code->get<std::int64_t>() != 0) co_return result;
  auto data = answer->find("data");
  Json value = data == answer->end() ? Json(nullptr) : *data;
  result.data = command.kind == "giftlist" ? reduce_gift_list(value) : std::move(value);
  co_return result;
}

}  // namespace cv
