#include "studio/page_scripts.h"

#include "common/json_writer.h"
#include "studio/page_scripts_data.h"

namespace cv {

std::string fill_placeholders(std::string_view templ,
                              const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  out.reserve(templ.size());
  std::size_t i = 0;
  while (i < templ.size()) {
    bool replaced = false;
    for (const auto& [name, value] : values) {
      if (!name.empty() && templ.compare(i, name.size(), name) == 0) {
        out += value;
        i += name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(templ[i++]);
  }
  return out;
}

std::string js_string_literal(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  // JSON lets these two through unescaped; older script engines end a line at them.
  std::string safe;
  safe.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 3, "\xE2\x80\xA8") == 0) {
      safe += "\\u2028";
      i += 2;
    } else if (out.compare(i, 3, "\xE2\x80\xA9") == 0) {
      safe += "\\u2029";
      i += 2;
    } else {
      safe.push_back(out[i]);
    }
  }
  return safe;
}

std::string feed_binding_name() { return std::string("__cv") + "LiveFrame"; }
std::string feed_stop_token() { return std::string("__cv") + "LiveHook"; }
std::string pending_chat_global() { return std::string("__cv") + "PendingChatLine"; }

std::string probe_script() { return page_js::probe; }

std::string page_script() {
  return fill_placeholders(page_js::page, {{"__BIND__", js_string_literal(feed_binding_name())},
                                           {"__STOP__", js_string_literal(feed_stop_token())},
                                           {"__P__", js_string_literal(pending_chat_global())}});
}

std::string stop_script() {
  return fill_placeholders(page_js::stop, {{"__STOP__", js_string_literal(feed_stop_token())}});
}

std::string recheck_script() {
  return fill_placeholders(page_js::recheck, {{"__STOP__", js_string_literal(feed_stop_token())}});
}

std::string chat_script(std::string_view text) {
  return fill_placeholders(page_js::chat, {{"__P__", js_string_literal(pending_chat_global())},
                                           {"__T__", js_string_literal(text)}});
}

std::string native_probe_script() { return page_js::native_probe; }

std::string page_fetch_script(std::string_view url, std::string_view init_text) {
  return fill_placeholders(page_js::page_fetch,
                           {{"__URL__", js_string_literal(url)}, {"__INIT__", std::string(init_text)}});
}

std::string webcast_fetch_script(std::string_view url) {
  return fill_placeholders(page_js::webcast_fetch, {{"__URL__", js_string_literal(url)}});
}

}  // namespace cv
