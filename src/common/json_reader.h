// Strict RFC 8259 reader. Errors carry the texts and the line/column positions
// that the host protocol reports, so every parser of outside input shares them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace cv::json {

// What happens to an object key that appears twice.
enum class Duplicates {
  Collapse,  // the later value replaces the earlier one, in its place
  Keep,      // both members are kept, in order (for typed readers that reject them)
};

struct ReadError {
  std::string message;
  std::size_t line = 0;    // 1-based; 0 when the error has no position
  std::size_t column = 0;

  // "message at line L column C", or the message alone without a position.
  std::string text() const;
};

// Nesting deeper than this (the outermost container counting as 1) is refused.
inline constexpr int kMaxDepth = 127;

class Reader;

// Sees the members of a top-level object, or the elements of a top-level
// array, one at a time as they are read, so a typed reader can stop at the
// first problem with the position where it arose.
class TopVisitor {
 public:
  virtual ~TopVisitor() = default;
  virtual bool on_key(Reader& reader, const std::string& key) = 0;
  virtual bool on_member(Reader& reader, std::string key, Json value) = 0;
  virtual bool on_element(Reader& reader, Json value) = 0;
  // The container has closed.
  virtual bool on_end(Reader& reader) = 0;
};

// Reads an object member by member for a caller that wants only some of its
// values built: called once a key and its ':' have been read, it must read
// the member's value itself (with read_value, read_string, read_members...).
class MemberReader {
 public:
  virtual ~MemberReader() = default;
  virtual bool on_member(Reader& reader, std::string& key) = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text, Duplicates dups = Duplicates::Collapse)
      : text_(text), dups_(dups) {}
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The whole text as one value, white space around it allowed.
  bool read_document(Json& out);

  // Building blocks for readers that walk the top level themselves.
  // peek() skips white space and returns the next byte, or -1 at the end.
  [[gnu::always_inline]] int peek() {
    // Every byte above the space is one that is not white space.
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ') return static_cast<unsigned char>(text_[pos_]);
    return peek_past_space();
  }
  void advance() { ++pos_; }
  bool read_value(Json& out);
  bool read_string(std::string& out);
  // Reads one value at the current position. An object or array is handed to
  // `visitor` piece by piece and `scalar` is left alone; any other value is
  // stored in `scalar` and `is_container` is false.
  bool read_top(TopVisitor& visitor, Json& scalar, bool& is_container);
  // Reads the object that peek() has found at the current position, handing
  // each member to `members`; the same syntax, nesting limit and errors as
  // read_value.
  bool read_members(MemberReader& members);
  // After the top-level value: only white space may follow.
  bool expect_end();

  // Fails with `message` at the current position (after the last byte read).
  bool fail_here(std::string message);
  // Fails with `message` at the byte at `index` (one past the end at EOF).
  bool fail_at(std::size_t index, std::string message);

  std::size_t position() const { return pos_; }
  const ReadError& error() const { return error_; }

 private:
  struct Number {
    Json::value_t type = Json::value_t::number_float;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
  };
  int peek_past_space();
  template <typename Place>
  bool read_in_place(Place& place);
  template <typename Place>
  bool read_array(Place& place);
  template <typename Place>
  bool read_object(Place& place);
  template <typename OnElement>
  bool array_body(OnElement&& on_element);
  template <typename NewKey, typename OnKey, typename OnMember>
  bool object_body(NewKey&& new_key, OnKey&& on_key, OnMember&& on_member);
  bool read_number(Number& out);
  // Moves `p` to the first byte from `p` on that is neither plain nor part of
  // a well-formed UTF-8 sequence, and says whether that is the string's
  // closing quote (the string holds no escape).
  bool unescaped_end(std::size_t& p) const;
  // Reads the rest of a string whose content from `start` up to `p` needs no
  // unescaping, appending it all to `out`.
  bool read_string_from(std::string& out, std::size_t start, std::size_t p);
  bool read_literal(std::string_view rest);
  // A \u escape (a surrogate pair's two) as UTF-8 at `out`, moving it on.
  bool read_hex_escape(char*& out);
  bool read_hex4(std::uint32_t& out);
  bool enter();
  void leave() { ++remaining_depth_; }
  struct Scratch;
  Scratch& scratch();
  static std::unique_ptr<Scratch>& spare_scratch();

  std::string_view text_;
  Duplicates dups_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kMaxDepth + 1;
  ReadError error_;
  Scratch* scratch_ = nullptr;
};

// Convenience: the whole text as one value with duplicate keys collapsed.
std::optional<Json> parse(std::string_view text, ReadError* error = nullptr);

// Frees a tree, leaving null. The value type's destructor first moves the
// members of any container into a stack it allocates; emptied from the
// leaves up, no container has members left when it goes. Levels beyond the
// reader's nesting limit are left to the destructor.
void release(Json& value);

// Turns a tree read with Duplicates::Keep into one with duplicates collapsed.
void collapse_duplicates(Json& value);

// Reads the first line/column of `index` in `text` the way error positions do.
void position_of(std::string_view text, std::size_t index, std::size_t& line, std::size_t& column);

}  // namespace cv::json
