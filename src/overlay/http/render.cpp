/*
 * Turns a bundled overlay page into the HTML response for one request. render_overlay checks the
 * token, then the Host port, and loads the page only after both pass; the HTML string is then
 * moved through the style, parameter and guard injectors in that order. The two script injectors
 * share insert_before_head_end, whose empty result means the page has no closing head tag and ends
 * as a 500. Since both insert right before the same tag, the parameter script runs before the
 * guard.
 */
#include "overlay/http/render.h"

#include <utility>
#include <variant>

#include "common/ascii_text.h"
#include "common/json_writer.h"
#include "overlay/http/http_responses.h"
#include "overlay/http/overlay_files.h"

namespace cv::overlay::render {

namespace {

// The !important lets this beat an ordinary background rule of the page, even though the style is
// normally placed first in the head.
constexpr std::string_view kTransparentStyle =
    "<style>html{color-scheme:dark}html,body{background:transparent !important;}</style>";

// When the page is not shown from our own port (something proxies it), flag
// it for the page's scripts and cover it with a notice.
constexpr std::string_view kProxyGuard =
    "<script data-no-bundle>(function(port){try{"
    "if(String(location.port||'')===port)return;"
    "window.__CV_PROXIED__=true;"
    "var paint=function(){try{"
    "if(document.getElementById('cv-proxied'))return;"
    "var d=document.createElement('div');d.id='cv-proxied';"
    "d.style.cssText='position:fixed;inset:0;z-index:2147483647;background:#111827;color:#fff;font-weight:600;"
    "font-size:clamp(16px,3.4vw,28px);line-height:1.45;font-family:system-ui,sans-serif;display:flex;"
    "align-items:center;justify-content:center;text-align:center;padding:7%;box-sizing:border-box';"
    "d.textContent='This Corvantis overlay must be opened directly from the Corvantis app. It looks like it was "
    "opened through another program, so it has been paused \\u2014 re-copy the overlay URL from Corvantis into your "
    "browser source.';"
    "(document.body||document.documentElement).appendChild(d);"
    "}catch(e){}};"
    "if(document.body){paint();}else{document.addEventListener('DOMContentLoaded',paint);}"
    "}catch(e){}})('__PORT__');</script>";

// Only the haystack is lowercased, so the needle must already be lowercase: "<head>" finds
// "<HEAD>", but an uppercase needle would match nothing.
std::size_t ifind(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < needle.size() && same; ++j) same = ascii::to_lower(haystack[i + j]) == needle[j];
    if (same) return i;
  }
  return std::string_view::npos;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again and the loop ends. `from` must not be empty, since an empty text matches at every
// position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string inject_transparent_style(std::string html) {
  if (std::size_t open = ifind(html, "<head>"); open != std::string::npos) {
    // The 6 is the length of "<head>", which puts the style ahead of everything else in the head.
    // An opening tag with attributes is not matched and falls to the branch below, which inserts
    // at the end of the head instead. A page with neither tag comes back unchanged, which is no
    // error here.
    html.insert(open + 6, kTransparentStyle);
  } else if (std::size_t close = html.find("</head>"); close != std::string::npos) {
    html.insert(close, kTransparentStyle);
  }
  return html;
}

std::optional<std::string> insert_before_head_end(std::string html, std::string_view snippet) {
  // Unlike the search for the opening tag, this one is case-sensitive, so a page that closes its
  // head in uppercase counts as having none.
  std::size_t close = html.find("</head>");
  if (close == std::string::npos) return std::nullopt;
  html.insert(close, snippet);
  return html;
}

std::optional<std::string> inject_overlay_params(std::string html, const Json& params) {
  std::string json = json::dump(params);
  // The preset comes from the query string, so it could hold a closing script tag that ends this
  // script early. JSON and JavaScript read "<\/" as the same two characters, so the value is
  // unchanged for the page. The escape also keeps a closing head tag out of the parameters, where
  // inject_proxy_guard, which searches afterwards, would otherwise insert its script.
  replace_all(json, "</", "<\\/");
  std::string script = "<script data-no-bundle>window.__OVERLAY_PARAMS__ = " + json +
                       ";window.__OVERLAY_TOKEN_VERIFIED__ = true;</script>";
  return insert_before_head_end(std::move(html), script);
}

std::optional<std::string> inject_proxy_guard(std::string html, std::uint16_t port) {
  std::string script(kProxyGuard);
  // The placeholder stands inside quotes, so the script compares text with text: port 5000 becomes
  // '5000' and is checked against location.port as a string.
  replace_all(script, "__PORT__", std::to_string(port));
  return insert_before_head_end(std::move(html), script);
}

// The preset fills both "token" and "preset", while the real overlay token travels as "dt". The
// result therefore carries the secret into the page, so call this only after the request's token
// has been checked, as render_overlay does.
Json overlay_params(const net::HttpRequest& request, std::uint16_t port, std::string_view overlay_token) {
  auto preset = net::query_param(request.query(), "preset");
  // An empty preset is treated like a missing one, so "preset=" also gives "local-preview".
  std::string chosen = preset && !preset->empty() ? *preset : "local-preview";
  auto dashboard = net::query_param(request.query(), "dashboardPreview");
  Json params = Json::object();
  params["token"] = chosen;
  params["apiUrl"] = "http://127.0.0.1:" + std::to_string(port);
  params["preset"] = chosen;
  params["dt"] = std::string(overlay_token);
  params["webVerified"] = true;
  params["hasDesktopAccess"] = true;
  params["hasVouchAccess"] = true;
  params["desktopPreview"] = false;
  // This value is a string, not a boolean like its neighbours, and only the exact text "true"
  // turns it on; "1" or "TRUE" gives "false".
  params["dashboardPreview"] = dashboard && *dashboard == "true" ? "true" : "false";
  return params;
}

net::HttpResponse render_overlay(const OverlayConfig& assets, std::uint16_t port, std::string_view overlay_name,
                                 const net::HttpRequest& request) {
  if (!overlay::http::query_token_ok(request, "t", assets.overlay_token)) {
    return overlay::http::json_error(401, "unauthorized");
  }
  if (!overlay::http::host_names_server_port(request, port)) return overlay::http::overlay_refusal_page();
  auto loaded = overlay::files::load_bundled_overlay(assets, overlay_name);
  if (auto* error = std::get_if<overlay::files::OverlayLoadError>(&loaded)) {
    // The loader's own status is used only when it comes with a text; an error without one is
    // answered as 500 whatever its status says.
    if (error->text) return overlay::http::json_error(error->status, *error->text);
    return overlay::http::status_text_response(500);
  }
  std::string html = inject_transparent_style(std::move(std::get<std::string>(loaded)));
  auto with_params = inject_overlay_params(std::move(html), overlay_params(request, port, assets.overlay_token));
  if (!with_params) return overlay::http::status_text_response(500);
  auto guarded = inject_proxy_guard(std::move(*with_params), port);
  if (!guarded) return overlay::http::status_text_response(500);
  net::HttpResponse r(200, std::string(overlay::http::kHtmlContentType), std::move(*guarded));
  // The page embeds values from this request, so a cached copy has to be revalidated before it is
  // used again.
  r.set_header("cache-control", "no-cache");
  return r;
}

}  // namespace cv::overlay::render
