// The scripts the service runs inside the studio page, with their host values
// filled in. What they expect of the page is written down in README.md.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv {

// Replaces placeholders in one left-to-right pass: text put in is never
// scanned again, so a value can never introduce another placeholder.
std::string fill_placeholders(std::string_view templ,
                              const std::vector<std::pair<std::string_view, std::string>>& values);

// A JSON string literal of `text` (quoted and escaped), safe as a JS literal.
std::string js_string_literal(std::string_view text);

// Shared between the page script and the other scripts of one run.
std::string feed_binding_name();
std::string feed_stop_token();
std::string pending_chat_global();

std::string probe_script();
std::string page_script();
std::string stop_script();
std::string recheck_script();
std::string chat_script(std::string_view text);
std::string native_probe_script();
// `init_text` is a JS object literal the service built itself.
std::string page_fetch_script(std::string_view url, std::string_view init_text);
std::string webcast_fetch_script(std::string_view url);

}  // namespace cv
