// Maps and sets keyed by text that look keys up by string_view.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

namespace cv::overlay::game {

template <typename V>
using ByKey = std::map<std::string, V, std::less<>>;
using KeySet = std::set<std::string, std::less<>>;

}  // namespace cv::overlay::game
