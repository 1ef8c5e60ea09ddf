// Recursive-descent reader. Error texts and positions follow one rule: the
// column is that of the byte where the problem was seen, or of the last byte
// when the text ended early.
#include "common/json_reader.h"

#include "common/hex.h"
#include "common/json_plain.h"
#include "common/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

namespace cv::json {
namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Writes `cp` as UTF-8 at `out`, moving it past the bytes written.
void put_utf8(std::uint32_t cp, char*& out) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// What each one-letter escape stands for; 0 for the letters that are not
// one (`u` included, read apart).
constexpr auto kUnescaped = [] {
  std::array<char, 256> table{};
  for (const auto& escape : plain::kShortEscapes) table[static_cast<unsigned char>(escape.letter)] = escape.byte;
  table['/'] = '/';
  return table;
}();

using Members = std::vector<std::pair<const std::string, Json>>;

Members& members_of(Json& obj) {
  return static_cast<Members&>(obj.get_ref<Json::object_t&>());
}

// Finds the repeated keys among `n` members by sorting their places by key,
// so that no choice of keys costs more than a sort: each repeated key's last
// value moves to its first place, and `gone[i]` is set for every later one.
// Returns whether any key repeats.
template <typename KeyAt, typename ValueAt>
bool collapse_by_sorting(std::size_t n, KeyAt&& key_at, ValueAt&& value_at, std::vector<std::size_t>& order,
                         std::vector<char>& gone) {
  order.resize(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int c = key_at(a).compare(key_at(b));
    return c < 0 || (c == 0 && a < b);
  });
  bool repeats = false;
  for (std::size_t g = 0; g < n;) {
    std::size_t end = g + 1;
    while (end < n && key_at(order[end]) == key_at(order[g])) ++end;
    if (end - g > 1) {
      if (!repeats) gone.assign(n, 0);
      repeats = true;
      value_at(order[g]) = std::move(value_at(order[end - 1]));
      for (std::size_t i = g + 1; i < end; ++i) gone[order[i]] = 1;
    }
    g = end;
  }
  return repeats;
}

}  // namespace

std::string ReadError::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

void position_of(std::string_view text, std::size_t index, std::size_t& line, std::size_t& column) {
  if (index > text.size()) index = text.size();
  line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  column = index - line_start;
}

bool Reader::fail_at(std::size_t index, std::string message) {
  error_.message = std::move(message);
  position_of(text_, index + 1, error_.line, error_.column);
  return false;
}

bool Reader::fail_here(std::string message) {
  error_.message = std::move(message);
  position_of(text_, pos_, error_.line, error_.column);
  return false;
}

int Reader::peek_past_space() {
  while (pos_ < text_.size() && is_ws(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

bool Reader::enter() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return fail_at(pos_, "recursion limit exceeded");
  }
  return true;
}

bool Reader::read_document(Json& out) {
  if (!read_value(out)) return false;
  return expect_end();
}

bool Reader::expect_end() {
  if (peek() != -1) return fail_at(pos_, "trailing characters");
  return true;
}

namespace {

// The value a public caller asked for: made in `out` itself, which after a
// failure holds whatever was read.
struct OutPlace {
  Json& out;
  Json& make(Json::value_t type) {
    out = Json(type);
    return out;
  }
  void make_string(std::string_view text) { out = Json(text); }
  Json& again() { return out; }
  void undo() {}
};

}  // namespace

bool Reader::read_value(Json& out) {
  OutPlace place{out};
  return read_in_place(place);
}

// Values are made empty of their type where they belong and filled there:
// a value made elsewhere and moved in costs a temporary and its destructor,
// and an assignment another one.
template <typename Place>
bool Reader::read_in_place(Place& place) {
  switch (peek()) {
    case -1:
      return fail_at(pos_, kEofValue);
    case '{':
      return read_object(place);
    case '[':
      return read_array(place);
    case '"': {
      // A string without escapes is made at its size in one go.
      const std::size_t start = pos_ + 1;
      std::size_t p = start;
      if (unescaped_end(p)) {
        place.make_string(std::string_view(text_.data() + start, p - start));
        pos_ = p + 1;
        return true;
      }
      Json& value = place.make(Json::value_t::string);
      if (read_string_from(value.get_ref<Json::string_t&>(), start, p)) return true;
      place.undo();
      return false;
    }
    case 't':
      if (!read_literal("rue")) return false;
      place.make(Json::value_t::boolean).template get_ref<Json::boolean_t&>() = true;
      return true;
    case 'f':
      if (!read_literal("alse")) return false;
      place.make(Json::value_t::boolean);  // false
      return true;
    case 'n':
      if (!read_literal("ull")) return false;
      place.make(Json::value_t::null);
      return true;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      Number number;
      if (!read_number(number)) return false;
      Json& value = place.make(number.type);
      switch (number.type) {
        case Json::value_t::number_unsigned:
          value.get_ref<Json::number_unsigned_t&>() = number.u;
          break;
        case Json::value_t::number_integer:
          value.get_ref<Json::number_integer_t&>() = number.i;
          break;
        default:
          value.get_ref<Json::number_float_t&>() = number.d;
          break;
      }
      return true;
    }
    default:
      return fail_at(pos_, "expected value");
  }
}

bool Reader::read_literal(std::string_view rest) {
  ++pos_;
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail_at(pos_, kEofValue);
    if (text_[pos_] != expected) return fail_at(pos_, "expected ident");
    ++pos_;
  }
  return true;
}

bool Reader::read_number(Number& out) {
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
    if (pos_ >= n) return fail_at(pos_, kEofValue);
  }
  auto digit = [&](std::size_t i) { return i < n && text_[i] >= '0' && text_[i] <= '9'; };
  // The integer part's value, while it has at most 19 digits (below 10^19,
  // so it cannot wrap).
  std::uint64_t whole = 0;
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit(pos_)) return fail_at(pos_, "invalid number");
  } else if (digit(pos_)) {
    while (digit(pos_)) {
      whole = whole * 10 + static_cast<unsigned>(text_[pos_] - '0');
      ++pos_;
    }
  } else {
    return fail_at(pos_, "invalid number");
  }
  const std::size_t int_digits = pos_ - start - (negative ? 1 : 0);
  bool is_float = false;
  // A fraction's digits, gathered onto the integer part's while there are at
  // most 19 of them in all.
  std::uint64_t digits = whole;
  std::size_t fraction_digits = 0;
  if (pos_ < n && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= n) return fail_at(pos_, kEofValue);
    if (!digit(pos_)) return fail_at(pos_, "invalid number");
    const std::size_t fraction_start = pos_;
    while (digit(pos_)) {
      digits = digits * 10 + static_cast<unsigned>(text_[pos_] - '0');
      ++pos_;
    }
    fraction_digits = pos_ - fraction_start;
  }
  if (is_float && (pos_ >= n || (text_[pos_] != 'e' && text_[pos_] != 'E')) &&
      int_digits + fraction_digits <= 19 && digits <= (std::uint64_t{1} << 53) && fraction_digits <= 22) {
    // Both the digits and the power of ten are exact doubles, so one
    // division rounds as a full conversion does (the fast path of correctly
    // rounded readers); from_chars costs a call and a scan of its own.
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double d = static_cast<double>(digits) / kPowers[fraction_digits];
    out.type = Json::value_t::number_float;
    out.d = negative ? -d : d;
    return true;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return fail_at(pos_, kEofValue);
    if (!digit(pos_)) return fail_at(pos_, "invalid number");
    while (digit(pos_)) ++pos_;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  if (!is_float) {
    std::uint64_t u = whole;
    bool fits = int_digits <= 19;
    if (!fits) {
      auto [p, ec] = std::from_chars(first + (negative ? 1 : 0), last, u);
      fits = ec == std::errc() && p == last;
    }
    if (fits) {
      if (!negative) {
        out.type = Json::value_t::number_unsigned;
        out.u = u;
        return true;
      }
      // "-0" reads as the float -0.0; anything below the i64 range as a float.
      if (u != 0 && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        out.type = Json::value_t::number_integer;
        out.i = static_cast<std::int64_t>(0 - u);
        return true;
      }
    }
  }
  out.type = Json::value_t::number_float;
  double& d = out.d;
  auto [p, ec] = std::from_chars(first, last, d);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on overflow and on underflow; strtod
    // (the process never changes the C locale) gives infinity or the
    // correctly rounded tiny value.
    std::string copy(first, last);
    d = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(d)) return fail_at(pos_ - 1, "number out of range");
    return true;
  }
  if (ec != std::errc() || !std::isfinite(d)) return fail_at(pos_ - 1, "number out of range");
  return true;
}

bool Reader::read_hex4(std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) return fail_at(pos_, kEofString);
    int v = hex::digit_value(text_[pos_]);
    if (v < 0) return fail_at(pos_, "invalid escape");
    out = out * 16 + static_cast<std::uint32_t>(v);
    ++pos_;
  }
  return true;
}

bool Reader::read_hex_escape(char*& out) {
  // pos_ is just past the backslash and the `u`.
  std::uint32_t n1;
  if (!read_hex4(n1)) return false;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_at(pos_ - 1, "lone leading surrogate in hex escape");
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    put_utf8(n1, out);
    return true;
  }
  if (pos_ >= text_.size()) return fail_at(pos_, kEofString);
  if (text_[pos_] != '\\') return fail_at(pos_, "unexpected end of hex escape");
  ++pos_;
  if (pos_ >= text_.size()) return fail_at(pos_, kEofString);
  if (text_[pos_] != 'u') return fail_at(pos_, "unexpected end of hex escape");
  ++pos_;
  std::uint32_t n2;
  if (!read_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_at(pos_ - 1, "lone leading surrogate in hex escape");
  put_utf8((((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000, out);
  return true;
}

namespace {

const Json& empty_text() {
  static const Json empty = Json(Json::string_t());
  return empty;
}

// Values gathered for the containers being read. A container moves its
// values out once it has them all and forgets their places without running
// their destructors: a value moved from holds nothing, and those calls were
// a measurable part of reading.
class ValueStack {
 public:
  ValueStack() = default;
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  ~ValueStack() {
    for (std::size_t i = 0; i < size_; ++i) data_[i].~Json();
    std::allocator<Json>().deallocate(data_, capacity_);
  }

  Json& make(Json::value_t type) {
    if (size_ == capacity_) grow();
    Json* slot = data_ + size_++;
    // An empty text made from a C string would measure it first.
    if (type == Json::value_t::string) return *new (slot) Json(empty_text());
    return *new (slot) Json(type);
  }
  void make_string(std::string_view text) {
    if (size_ == capacity_) grow();
    new (data_ + size_++) Json(text);
  }
  Json& operator[](std::size_t i) { return data_[i]; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  void pop_back() { data_[--size_].~Json(); }
  // Forgets the values from `from` on, every one of them moved from.
  void forget_from(std::size_t from) { size_ = from; }

 private:
  void grow() {
    const std::size_t capacity = capacity_ ? 2 * capacity_ : 64;
    Json* data = std::allocator<Json>().allocate(capacity);
    for (std::size_t i = 0; i < size_; ++i) {
      new (data + i) Json(std::move(data_[i]));
      data_[i].~Json();
    }
    std::allocator<Json>().deallocate(data_, capacity_);
    data_ = data;
    capacity_ = capacity;
  }

  Json* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace

// Containers gather their items on the reader's scratch stacks, shared by
// every level of nesting, and are then built at their final size: growing
// each container as it is read cost several allocations per object, and an
// object's own pairs (const keys) would copy every value read so far. An
// object's keys are gathered apart from its values, which share one stack
// with the arrays' items, as places of their text: in the document where
// they have no escapes, else in `key_text`, where they are unescaped. Each
// key is made once, in its member.
struct Reader::Scratch {
  struct Key {
    std::size_t at;
    std::size_t size;
    bool unescaped;  // in key_text, not in the document
  };
  ValueStack values;
  std::vector<Key> keys;
  std::string key_text;
  // Strings with escapes are unescaped here first.
  std::string text;
  // For finding repeated keys in objects too large for the table below.
  std::vector<std::size_t> order;
  std::vector<char> gone;
};

namespace {

// A thread's spare scratch is kept for its next reader unless a huge
// document left it large.
constexpr std::size_t kKeptScratchEntries = 4096;
constexpr std::size_t kKeptScratchText = 64 * 1024;

}  // namespace

std::unique_ptr<Reader::Scratch>& Reader::spare_scratch() {
  thread_local std::unique_ptr<Scratch> spare;
  return spare;
}

Reader::Scratch& Reader::scratch() {
  if (!scratch_) {
    auto& spare = spare_scratch();
    scratch_ = spare ? spare.release() : new Scratch();
  }
  return *scratch_;
}

Reader::~Reader() {
  if (!scratch_) return;
  std::unique_ptr<Scratch> mine(scratch_);
  mine->keys.clear();
  mine->key_text.clear();
  auto& spare = spare_scratch();
  if (!spare && mine->values.size() == 0 && mine->keys.capacity() <= kKeptScratchEntries &&
      mine->key_text.capacity() <= kKeptScratchText &&
      mine->values.capacity() <= kKeptScratchEntries && mine->text.capacity() <= kKeptScratchText) {
    spare = std::move(mine);
  }
}

namespace {

// The length of the well-formed UTF-8 sequence at `p`, or 0. Out of line:
// most strings have none, and the decoder inlined would cost their scans
// registers.
[[gnu::noinline]] std::size_t utf8_length(std::string_view text, std::size_t p) {
  char32_t cp;
  return utf8::decode(text, p, cp);
}

}  // namespace

[[gnu::always_inline]] inline bool Reader::unescaped_end(std::size_t& p) const {
  const std::size_t n = text_.size();
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  for (;;) {
    const plain::RunStop stop = plain::run_stop(s, p, n);
    if (stop == plain::RunStop::kQuote) return true;
    if (stop == plain::RunStop::kOther) return false;
    // Text past ASCII is taken as it stands once it is known to be well formed.
    const std::size_t len = utf8_length(text_, p);
    if (len == 0) return false;
    p += len;
  }
}

bool Reader::read_string(std::string& out) {
  // pos_ is at the opening quote.
  const std::size_t start = ++pos_;
  std::size_t p = start;
  if (unescaped_end(p)) {
    out.append(text_.data() + start, p - start);
    pos_ = p + 1;
    return true;
  }
  return read_string_from(out, start, p);
}

bool Reader::read_string_from(std::string& out, std::size_t start, std::size_t p) {
  const std::size_t n = text_.size();
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  // Escapes or faults: the string is unescaped into the reader's
  // scratch text, which keeps its room from string to string, and appended
  // to `out` once. No escape and no UTF-8 sequence writes more bytes than it
  // reads, so what was read up to `p` fits within the first `p - start`
  // bytes of the room, and reading up to a window of the text no longer than
  // the room (less the slack, which takes an escape begun at its edge) never
  // writes past it; a block may be stored whole while a block is left in the
  // window (plain::copy_run). Past the window the room doubles. Finding the
  // closing quote first, to take the room at once, cost as much again as the
  // unescaping for a payload of escaped JSON.
  std::string& room_text = scratch().text;
  constexpr std::size_t kSlack = 16;
  auto grow = [&](std::size_t written) {
    room_text.resize(std::max(2 * room_text.size(), p - start + kSlack + 256));
    return room_text.data() + written;
  };
  if (room_text.size() < p - start + kSlack + 16) grow(0);
  char* room = room_text.data();
  std::memcpy(room, text_.data() + start, p - start);
  char* d = room + (p - start);
  // A failure leaves in `out` what was read before the fault, and the
  // position at the fault (past the letter of a bad escape).
  auto fail = [&](std::size_t index, const char* message, std::size_t resume) {
    out.append(room, static_cast<std::size_t>(d - room));
    pos_ = resume;
    return fail_at(index, message);
  };
  for (;;) {
    const std::size_t window = std::min(n, start + room_text.size() - kSlack);
    plain::copy_run(s, p, window, d);
    if (p >= window) {
      if (window >= n) return fail(p, kEofString, p);
      d = grow(static_cast<std::size_t>(d - room));
      room = room_text.data();
      continue;
    }
    const unsigned char c = s[p];
    if (c == '"') {
      out.append(room, static_cast<std::size_t>(d - room));
      pos_ = p + 1;
      return true;
    }
    if (c == '\\') {
      if (p + 1 >= n) return fail(p + 1, kEofString, p + 1);
      const unsigned char letter = s[p + 1];
      if (const char unescaped = kUnescaped[letter]) {
        *d++ = unescaped;
        p += 2;
        continue;
      }
      if (letter != 'u') return fail(p + 1, "invalid escape", p + 2);
      pos_ = p + 2;
      if (!read_hex_escape(d)) {
        out.append(room, static_cast<std::size_t>(d - room));
        return false;
      }
      p = pos_;
      continue;
    }
    if (c < 0x20) return fail(p, "control character (\\u0000-\\u001F) found while parsing a string", p);
    char32_t cp;
    const std::size_t len = utf8::decode(text_, p, cp);
    if (len == 0) return fail(p, "invalid unicode code point", p);
    std::memcpy(d, s + p, len);
    d += len;
    p += len;
  }
}

template <typename OnElement>
bool Reader::array_body(OnElement&& on_element) {
  if (!enter()) return false;
  ++pos_;
  int c = peek();
  if (c == ']') {
    ++pos_;
    leave();
    return true;
  }
  if (c == -1) return fail_at(pos_, kEofList);
  for (;;) {
    if (!on_element()) return false;
    c = peek();
    if (c == ',') {
      ++pos_;
      if (peek() == ']') return fail_at(pos_, "trailing comma");
      continue;
    }
    if (c == ']') {
      ++pos_;
      leave();
      return true;
    }
    if (c == -1) return fail_at(pos_, kEofList);
    return fail_at(pos_, "expected `,` or `]`");
  }
}

// `new_key` gives the string a key is read onto, given the key's text when
// it needs no unescaping; `on_key` sees the key and whether it was that
// text; `read_member` reads the value after the key's ':' and takes the
// member.
template <typename NewKey, typename OnKey, typename ReadMember>
bool Reader::object_body(NewKey&& new_key, OnKey&& on_key, ReadMember&& read_member) {
  if (!enter()) return false;
  ++pos_;
  int c = peek();
  if (c == '}') {
    ++pos_;
    leave();
    return true;
  }
  for (;;) {
    if (c == -1) return fail_at(pos_, kEofObject);
    if (c != '"') return fail_at(pos_, "key must be a string");
    // A key without escapes is taken from the text as it stands.
    const std::size_t start = pos_ + 1;
    std::size_t p = start;
    const bool whole = unescaped_end(p);
    const std::string_view raw(text_.data() + start, whole ? p - start : 0);
    std::string& key = new_key(raw);
    const std::size_t key_from = key.size();
    if (whole) {
      pos_ = p + 1;
    } else if (!read_string_from(key, start, p)) {
      return false;
    }
    // The key is looked at in the text's own bytes where they are its: a copy
    // just written piece by piece and read back at once stalls.
    if (!on_key(whole ? raw : std::string_view(key).substr(key_from), whole)) return false;
    c = peek();
    if (c == -1) return fail_at(pos_, kEofObject);
    if (c != ':') return fail_at(pos_, "expected `:`");
    ++pos_;
    if (!read_member(key)) return false;
    c = peek();
    if (c == ',') {
      ++pos_;
      c = peek();
      if (c == '}') return fail_at(pos_, "trailing comma");
      if (c == -1) return fail_at(pos_, kEofValue);
      continue;
    }
    if (c == '}') {
      ++pos_;
      leave();
      return true;
    }
    if (c == -1) return fail_at(pos_, kEofObject);
    return fail_at(pos_, "expected `,` or `}`");
  }
}

namespace {

// An array's item or an object member's value, made on the stack of values
// (an object's key goes on the stack of keys once its value is read).
struct StackPlace {
  ValueStack& values;
  std::size_t at;
  Json& make(Json::value_t type) { return values.make(type); }
  void make_string(std::string_view text) { values.make_string(text); }
  Json& again() { return values[at]; }
  void undo() { values.pop_back(); }
};

}  // namespace

template <typename Place>
bool Reader::read_array(Place& place) {
  auto& values = scratch().values;
  place.make(Json::value_t::array);
  const std::size_t base = values.size();
  const bool ok = array_body([&] {
    StackPlace item{values, values.size()};
    return read_in_place(item);
  });
  auto& items = place.again().template get_ref<Json::array_t&>();
  items.reserve(values.size() - base);
  for (std::size_t i = base; i < values.size(); ++i) items.push_back(std::move(values[i]));
  values.forget_from(base);
  if (!ok) place.undo();
  return ok;
}

namespace {

// Repeated keys of an object's first members are found as they are read, in
// a small open-addressing table of their places; past that many members the
// whole object is sorted once it has been read. Either way a key is compared
// with few others, whatever the keys.
constexpr std::size_t kTabledMembers = 32;
constexpr std::size_t kTableSlots = 64;  // a power of two, twice kTabledMembers

// Where a key starts looking in the table: its length and up to its first
// and last eight bytes, mixed.
inline std::size_t table_slot(std::string_view key) {
  const std::size_t n = key.size();
  const char* k = key.data();
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  if (n >= 8) {
    std::memcpy(&head, k, 8);
    std::memcpy(&tail, k + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::memcpy(&first, k, 4);
    std::memcpy(&last, k + n - 4, 4);
    head = first;
    tail = last;
  } else if (n > 0) {
    head = static_cast<unsigned char>(k[0]) | static_cast<unsigned>(static_cast<unsigned char>(k[n / 2])) << 8 |
           static_cast<unsigned>(static_cast<unsigned char>(k[n - 1])) << 16;
  }
  // The top bits of a product depend on every bit of the factor below them.
  return static_cast<std::size_t>(((head ^ n) * 0x9E3779B97F4A7C15ull ^ tail * 0xC2B2AE3D27D4EB4Full) >> 58);
}

}  // namespace

template <typename Place>
bool Reader::read_object(Place& place) {
  Scratch& scratch = this->scratch();
  auto& values = scratch.values;
  auto& keys = scratch.keys;
  auto& key_text = scratch.key_text;
  place.make(Json::value_t::object);
  const std::size_t base = values.size();
  const std::size_t key_base = keys.size();
  const std::size_t key_text_base = key_text.size();
  auto key_of = [&](const Scratch::Key& key) {
    return std::string_view((key.unescaped ? key_text.data() : text_.data()) + key.at, key.size);
  };
  const bool collapse = dups_ == Duplicates::Collapse;
  // A slot that `used` marks holds 1 + a member's place from the bases; the
  // others are never read, so the table needs no clearing, and a key whose
  // slot is free is told apart without a load.
  std::uint8_t table[kTableSlots];
  std::uint64_t used = 0;
  static_assert(kTabledMembers < 255 && kTableSlots >= 2 * kTabledMembers && kTableSlots == 64);
  // A key's place goes on the stack of keys and the key is looked up in the
  // table at once, while it is at hand; a repeat's value goes to the first
  // place once it is read.
  std::size_t repeat_of = 0;  // 1 + the place of the key's first member, or 0
  const bool ok = object_body([&](std::string_view) -> std::string& { return key_text; },
                              [&](std::string_view key, bool whole) {
                                const std::size_t count = keys.size() - key_base;
                                keys.push_back({whole ? static_cast<std::size_t>(key.data() - text_.data())
                                                      : key_text.size() - key.size(),
                                                key.size(), !whole});
                                repeat_of = 0;
                                if (!collapse || count >= kTabledMembers) return true;
                                std::size_t slot = table_slot(key);
                                while (used >> slot & 1) {
                                  const std::uint8_t held = table[slot];
                                  if (key_of(keys[key_base + held - 1]) == key) {
                                    repeat_of = held;
                                    return true;
                                  }
                                  slot = (slot + 1) & (kTableSlots - 1);
                                }
                                used |= std::uint64_t{1} << slot;
                                table[slot] = static_cast<std::uint8_t>(count + 1);
                                return true;
                              },
                              [&](std::string&) {
                                StackPlace member{values, values.size()};
                                if (!read_in_place(member)) return false;
                                if (repeat_of != 0) {
                                  values[base + repeat_of - 1] = std::move(values[values.size() - 1]);
                                  values.pop_back();
                                  if (keys.back().unescaped) key_text.resize(keys.back().at);
                                  keys.pop_back();
                                }
                                return true;
                              });
  // A failure may leave a key without its value.
  const std::size_t count = values.size() - base;
  const bool repeats = collapse && count > kTabledMembers &&
                       collapse_by_sorting(
                           count, [&](std::size_t i) { return key_of(keys[key_base + i]); },
                           [&](std::size_t i) -> Json& { return values[base + i]; }, scratch.order, scratch.gone);
  Members& members = members_of(place.again());
  members.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (repeats && scratch.gone[i]) continue;
    const std::string_view key = key_of(keys[key_base + i]);
    members.emplace_back(std::piecewise_construct, std::forward_as_tuple(key.data(), key.size()),
                         std::forward_as_tuple(std::move(values[base + i])));
  }
  // A duplicate's value, moved to its first place, was not forgotten.
  for (std::size_t i = 0; repeats && i < count; ++i) {
    if (scratch.gone[i]) values[base + i].~Json();
  }
  values.forget_from(base);
  keys.resize(key_base);
  key_text.resize(key_text_base);
  if (!ok) place.undo();
  return ok;
}

bool Reader::read_members(MemberReader& members) {
  if (peek() != '{') return fail_at(pos_, "expected `{`");
  std::string key;
  return object_body(
      [&](std::string_view text) -> std::string& {
        key.assign(text);
        return key;
      },
      [](std::string_view, bool) { return true; }, [&](std::string& read) { return members.on_member(*this, read); });
}

bool Reader::read_top(TopVisitor& visitor, Json& scalar, bool& is_container) {
  int c = peek();
  is_container = c == '{' || c == '[';
  if (!is_container) return read_value(scalar);
  bool ok;
  if (c == '{') {
    std::string key;
    ok = object_body(
        [&](std::string_view text) -> std::string& {
          key.assign(text);
          return key;
        },
        [&](std::string_view, bool) { return visitor.on_key(*this, key); },
        [&](std::string& read) {
          Json value;
          if (!read_value(value)) return false;
          return visitor.on_member(*this, std::move(read), std::move(value));
        });
  } else {
    ok = array_body([&] {
      Json item;
      return read_value(item) && visitor.on_element(*this, std::move(item));
    });
  }
  return ok && visitor.on_end(*this);
}

std::optional<Json> parse(std::string_view text, ReadError* error) {
  Reader reader(text);
  // Read into the result itself: no move out of a local and no destructor
  // for what the move left.
  std::optional<Json> out(std::in_place);
  if (!reader.read_document(*out)) {
    if (error) *error = reader.error();
    out.reset();
  }
  return out;
}

namespace {

// Objects are mostly small: those are compared pairwise, without the
// sorting's allocations, which showed in the cost of every host line.
constexpr std::size_t kPairwiseUpTo = 16;

bool has_duplicate_key_pairwise(const Members& members) {
  for (std::size_t i = 1; i < members.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (members[i].first == members[j].first) return true;
    }
  }
  return false;
}

void empty_from_leaves(Json& value, int depth) {
  if (depth > kMaxDepth) return;
  if (value.is_array()) {
    auto& items = value.get_ref<Json::array_t&>();
    for (auto& item : items) empty_from_leaves(item, depth + 1);
    items.clear();
  } else if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    for (auto& m : members) empty_from_leaves(m.second, depth + 1);
    members.clear();
  }
}

}  // namespace

void release(Json& value) {
  empty_from_leaves(value, 1);
  value = nullptr;
}

void collapse_duplicates(Json& value) {
  if (value.is_array()) {
    for (auto& item : value) collapse_duplicates(item);
    return;
  }
  if (!value.is_object()) return;
  Members& members = members_of(value);
  for (auto& m : members) collapse_duplicates(m.second);
  if (members.size() < 2) return;
  // Later values win, in the place of the first occurrence.
  if (members.size() <= kPairwiseUpTo && !has_duplicate_key_pairwise(members)) return;
  std::vector<std::size_t> order;
  std::vector<char> gone;
  if (!collapse_by_sorting(
          members.size(), [&](std::size_t i) -> const std::string& { return members[i].first; },
          [&](std::size_t i) -> Json& { return members[i].second; }, order, gone)) {
    return;
  }
  Json rebuilt = Json::object();
  Members& target = members_of(rebuilt);
  target.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!gone[i]) target.emplace_back(members[i].first, std::move(members[i].second));
  }
  value = std::move(rebuilt);
}

}  // namespace cv::json
