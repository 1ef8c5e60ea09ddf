#include "app/logging.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace cv {
namespace {

std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
  if (s == "trace") return spdlog::level::trace;
  if (s == "debug") return spdlog::level::debug;
  if (s == "info") return spdlog::level::info;
  if (s == "warn") return spdlog::level::warn;
  if (s == "error") return spdlog::level::err;
  if (s == "off") return spdlog::level::off;
  return std::nullopt;
}

// The most verbose level any directive asks for; info when one is malformed.
spdlog::level::level_enum level_from(const char* env) {
  if (!env) return spdlog::level::info;
  std::string_view rest(env);
  std::optional<spdlog::level::level_enum> level;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    auto directive = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (directive.empty()) continue;
    auto eq = directive.find('=');
    auto name = eq == std::string_view::npos ? directive : directive.substr(eq + 1);
    auto parsed = parse_level(name);
    if (!parsed) return spdlog::level::info;
    if (!level || *parsed < *level) level = parsed;
  }
  return level.value_or(spdlog::level::info);
}

}  // namespace

void install_logger() {
  const char* no_color = std::getenv("NO_COLOR");
  // The host reads stderr through a pipe and shows the colours itself, so
  // they stay on there too.
  bool colour = !(no_color && *no_color);
  auto logger = spdlog::stderr_color_mt("sidecar", colour ? spdlog::color_mode::always
                                                          : spdlog::color_mode::never);
  logger->set_level(level_from(std::getenv("CORVANTIS_LOG")));
  spdlog::set_default_logger(logger);
}

}  // namespace cv
