// The slower reference the fast JSON reader and writer are held to, byte for
// byte: the code as it stood at commit 30f29d7, trimmed to what tests compare.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/json_reader.h"

namespace cv::json::reference {

// The whole text as one value, as Reader::read_document reads it; on failure
// `error` holds the message and position.
bool read_document(std::string_view text, Duplicates dups, Json& out, ReadError& error);

// Reads `text` the way a typed reader walks it with Reader::read_top, or
// with Reader::read_members, then expect_end: each thing handed over is
// recorded in `events` as a line of text, values as written
// ("key K", "member K V", "element V", "end", "scalar V"; "K V" for members).
bool read_top(std::string_view text, std::vector<std::string>& events, ReadError& error);
bool read_members(std::string_view text, std::vector<std::string>& events, ReadError& error);

// As json::collapse_duplicates.
void collapse_duplicates(Json& value);

// As json::write, json::write_string and json::write_double.
void write(const Json& value, std::string& out);
void write_string(std::string_view text, std::string& out);
void write_double(double v, std::string& out);

}  // namespace cv::json::reference
