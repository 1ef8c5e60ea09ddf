// Environment variables read through a function, so tests choose what is set
// without touching the process environment.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace cv {

// Reads an environment variable; nullopt when unset (an empty value is set).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

}  // namespace cv
