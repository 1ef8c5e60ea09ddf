// Web-API requests that run inside the studio page, with the page's own
// credentials and the base query the page itself sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host_message.h"
#include "host/sidecar_message.h"
#include "studio/devtools.h"

namespace cv {

// Page targets that show the studio's own pages, in list order.
std::vector<std::string> webcast_targets_from_listing(const Json& listing);
Awaitable<Result<std::vector<std::string>>> find_webcast_page_target();
// The studio's pages, or every page target when none of them is listed.
Awaitable<Result<std::vector<std::string>>> webcast_page_targets();

// The process-wide captured base query. It carries the page's session data:
// it is never logged or reported. Every clear starts a new generation, and a
// capture keeps its query only in the generation it began in: one that a
// `connect` overtook belongs to the session before it.
std::optional<std::string> captured_base_params();
std::uint64_t captured_base_generation();
// Keeps `base` unless the query was cleared after `generation` was read.
void store_captured_base_params(std::string base, std::uint64_t generation);
// Called by the core on every `connect`.
void clear_captured_base_params();

Awaitable<Result<std::string>> capture_webcast_base_params();

// One moderation-style request, with the retry on the second address.
Awaitable<Result<Json>> page_fetch(std::string path, Json fields, std::string method, bool form);

Awaitable<report::ModResult> mod_action(cmd::ModAction command);
Awaitable<report::WebcastData> webcast_fetch(cmd::WebcastFetch command);

}  // namespace cv
