// The slower reference the fast JSON reader and writer are held to, byte for
// byte: the code as it stood at commit 30f29d7, trimmed to what tests compare.
#include "json_reference.h"

#include "common/hex.h"
#include "common/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cv::json::reference {
namespace {

// The wording depends on what the reader was waiting for when the text ran out: "[1" reports a
// list, "[1," reports a value. Tests compare these messages, so a changed letter shows up as a
// difference.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Expects a code point that is not a surrogate; read_escape refuses or joins those first. Each
// range takes the fewest bytes that hold it: 0xE9 becomes C3 A9.
void append_utf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

using Members = std::vector<std::pair<const std::string, Json>>;

// Gives the object's storage as a plain vector, whose emplace_back does no key lookup. That is
// what lets an object hold the same key twice; whoever appends here must deal with repeats.
Members& members_of(Json& obj) { return static_cast<Members&>(obj.get_ref<Json::object_t&>()); }

// A recursive descent over one text, with pos_ as the only cursor. The first failure fills error_
// and returns false, and every caller passes that false straight up. Neither the cursor nor the
// depth is put back after a failure, so a Reader serves for one walk of one text.
class Reader {
 public:
  Reader(std::string_view text, Duplicates dups) : text_(text), dups_(dups) {}

  // `out` is assigned before the end is checked, so text with trailing characters fails and still
  // leaves the value in `out`.
  bool read_document(Json& out) { return read_value(out) && expect_end(); }
  const ReadError& error() const { return error_; }

  // Events are recorded as the walk goes, so those from before a failure stay in the list. Only
  // the outermost level is split up; nested values are read whole and follow dups_, while repeated
  // keys at the top are all reported.
  bool read_top(std::vector<std::string>& events) {
    const int c = peek();
    bool ok;
    if (c == '{') {
      ok = object_body(
          [&](const std::string& key) {
            // Recorded before the ':' is even looked for, so a key whose value turns out broken
            // still leaves its event.
            events.push_back("key " + key);
            return true;
          },
          [&](std::string&& key) {
            Json value;
            if (!read_value(value)) return false;
            events.push_back("member " + key + " " + dump(value));
            return true;
          });
    } else if (c == '[') {
      ok = array_body([&](Json&& item) {
        events.push_back("element " + dump(item));
        return true;
      });
    } else {
      Json scalar;
      if (!read_value(scalar)) return false;
      events.push_back("scalar " + dump(scalar));
      return expect_end();
    }
    // Comes before the check for trailing characters: "[1] x" records "end" and then fails.
    if (ok) events.push_back("end");
    return ok && expect_end();
  }

  bool read_members(std::vector<std::string>& events) {
    // Empty text gets this message too, not one of the EOF ones.
    if (peek() != '{') return fail_at(pos_, "expected `{`");
    return object_body([](const std::string&) { return true; },
                       [&](std::string&& key) {
                         Json value;
                         if (!read_value(value)) return false;
                         events.push_back(key + " " + dump(value));
                         return true;
                       }) &&
           expect_end();
  }

 private:
  bool expect_end() {
    if (peek() != -1) return fail_at(pos_, "trailing characters");
    return true;
  }

  static std::string dump(const Json& value) {
    std::string out;
    reference::write(value, out);
    return out;
  }

  bool fail_at(std::size_t index, std::string message) {
    error_.message = std::move(message);
    index += 1;
    if (index > text_.size()) index = text_.size();
    error_.line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
      // The offending byte is itself counted, so an error on a newline is reported on the
      // following line at column 0.
      if (text_[i] == '\n') {
        ++error_.line;
        line_start = i + 1;
      }
    }
    error_.column = index - line_start;
    return false;
  }

  // Leaves pos_ on the byte it returns, past any whitespace, so callers can report errors at pos_
  // or step over the byte. The cast to unsigned char keeps a byte such as 0xFF from being taken
  // for the -1 that means the end.
  int peek() {
    while (pos_ < text_.size() && is_ws(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  }

  // The counter starts at kMaxDepth + 1 and fails on reaching zero, so kMaxDepth open containers
  // are allowed and one more is refused, with the error on its opening bracket. Each successful
  // enter is paired with a leave when the container closes.
  bool enter() {
    if (--remaining_depth_ == 0) {
      ++remaining_depth_;
      return fail_at(pos_, "recursion limit exceeded");
    }
    return true;
  }
  void leave() { ++remaining_depth_; }

  // The helpers rely on peek having put pos_ on the value's first byte: they step over it or read
  // it without a bounds check.
  bool read_value(Json& out) {
    switch (peek()) {
      case -1:
        return fail_at(pos_, kEofValue);
      case '{':
        return read_object(out);
      case '[':
        return read_array(out);
      case '"': {
        std::string s;
        if (!read_string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        return read_literal("rue", Json(true), out);
      case 'f':
        return read_literal("alse", Json(false), out);
      case 'n':
        return read_literal("ull", Json(nullptr), out);
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return read_number(out);
      default:
        return fail_at(pos_, "expected value");
    }
  }

  // `rest` lacks the first letter because the switch has already matched it. What follows the word
  // is not examined: "nullx" yields null here, and the x is refused by whoever reads on.
  bool read_literal(std::string_view rest, Json value, Json& out) {
    ++pos_;
    for (char expected : rest) {
      if (pos_ >= text_.size()) return fail_at(pos_, kEofValue);
      if (text_[pos_] != expected) return fail_at(pos_, "expected ident");
      ++pos_;
    }
    out = std::move(value);
    return true;
  }

  // First finds where the number ends while checking its grammar, then converts that span. Whole
  // numbers become unsigned, or signed if negative; those that fit neither, and all with a
  // fraction or exponent, become doubles.
  bool read_number(Json& out) {
    const std::size_t start = pos_;
    const std::size_t n = text_.size();
    bool negative = false;
    if (text_[pos_] == '-') {
      negative = true;
      ++pos_;
      // Running out of text is tested before the digit check, which would otherwise call it an
      // invalid number. The fraction and the exponent keep the same order.
      if (pos_ >= n) return fail_at(pos_, kEofValue);
    }
    auto digit = [&](std::size_t i) { return i < n && text_[i] >= '0' && text_[i] <= '9'; };
    if (text_[pos_] == '0') {
      ++pos_;
      // No leading zeros: "01" fails at the 1.
      if (digit(pos_)) return fail_at(pos_, "invalid number");
    } else if (digit(pos_)) {
      while (digit(pos_)) ++pos_;
    } else {
      return fail_at(pos_, "invalid number");
    }
    bool is_float = false;
    if (pos_ < n && text_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (pos_ >= n) return fail_at(pos_, kEofValue);
      if (!digit(pos_)) return fail_at(pos_, "invalid number");
      while (digit(pos_)) ++pos_;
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
      const char* digits = first + (negative ? 1 : 0);
      std::uint64_t u = 0;
      auto [p, ec] = std::from_chars(digits, last, u);
      if (ec == std::errc() && p == last) {
        if (!negative) {
          out = u;
          return true;
        }
        // Zero is left out so that "-0" goes on to the double path and keeps its sign as -0.0. The
        // bound is 2^63, the magnitude of the lowest signed value.
        if (u != 0 && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          // The subtraction wraps in unsigned arithmetic, so 2^63 can be negated without signed
          // overflow: u = 1 gives 2^64 - 1, which converts to -1.
          out = static_cast<std::int64_t>(0 - u);
          return true;
        }
      }
    }
    double d = 0;
    auto [p, ec] = std::from_chars(first, last, d);
    // from_chars reports overflow and underflow alike and leaves d unset. strtod tells them apart:
    // 1e400 gives infinity and is refused, while 1e-400 gives zero and is accepted. The copy
    // supplies the terminating null that strtod needs.
    if (ec == std::errc::result_out_of_range) {
      std::string copy(first, last);
      d = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(d)) return fail_at(pos_ - 1, "number out of range");
      out = d;
      return true;
    }
    if (ec != std::errc() || !std::isfinite(d)) return fail_at(pos_ - 1, "number out of range");
    out = d;
    return true;
  }

  // Takes exactly four digits and leaves pos_ just past them, which is why callers report a bad
  // unit at pos_ - 1, its last digit.
  bool read_hex4(std::uint32_t& out) {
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

  bool read_escape(std::string& out) {
    if (pos_ >= text_.size()) return fail_at(pos_, kEofString);
    char c = text_[pos_++];
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return fail_at(pos_ - 1, "invalid escape");
    }
    std::uint32_t n1;
    if (!read_hex4(n1)) return false;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_at(pos_ - 1, "lone leading surrogate in hex escape");
    if (n1 < 0xD800 || n1 > 0xDBFF) {
      append_utf8(n1, out);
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
    append_utf8((((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000, out);
    return true;
  }

  bool read_string(std::string& out) {
    ++pos_;
    const std::size_t n = text_.size();
    const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
    for (;;) {
      // Plain ASCII is copied a run at a time. The run stops at a quote, a backslash, a control
      // byte or a byte from 0x80 up, and the code below handles whichever it met.
      std::size_t run = pos_;
      while (run < n && s[run] != '"' && s[run] != '\\' && s[run] >= 0x20 && s[run] < 0x80) ++run;
      out.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= n) return fail_at(pos_, kEofString);
      unsigned char c = s[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        ++pos_;
        if (!read_escape(out)) return false;
        continue;
      }
      if (c < 0x20) return fail_at(pos_, "control character (\\u0000-\\u001F) found while parsing a string");
      char32_t cp;
      // A length of zero marks malformed UTF-8. Well-formed sequences are copied byte for byte,
      // not encoded again.
      std::size_t len = utf8::decode(text_, pos_, cp);
      if (len == 0) return fail_at(pos_, "invalid unicode code point");
      out.append(text_.data() + pos_, len);
      pos_ += len;
    }
  }

  template <typename OnElement>
  bool array_body(OnElement&& on_element) {
    // Hands over each element once it is read in full, so a broken element is never reported. A
    // false from the callback ends the walk at once. Only the two successful returns call leave,
    // as nothing is read after a failure.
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
      Json item;
      if (!read_value(item)) return false;
      if (!on_element(std::move(item))) return false;
      c = peek();
      if (c == ',') {
        ++pos_;
        // Checked here because read_value would call the bracket "expected value". The error
        // points at the bracket, not the comma.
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

  // `read_member` reads the value after the key's ':' and takes the member.
  template <typename OnKey, typename ReadMember>
  bool object_body(OnKey&& on_key, ReadMember&& read_member) {
    // Calls on_key when the key has been read but its ':' has not, then leaves the value to
    // read_member, which must move pos_ past it.
    if (!enter()) return false;
    ++pos_;
    int c = peek();
    if (c == '}') {
      ++pos_;
      leave();
      return true;
    }
    for (;;) {
      // Reached only for text that ends right after the opening brace; the end after a comma is
      // caught below with a different message.
      if (c == -1) return fail_at(pos_, kEofObject);
      if (c != '"') return fail_at(pos_, "key must be a string");
      std::string key;
      if (!read_string(key)) return false;
      if (!on_key(key)) return false;
      c = peek();
      if (c == -1) return fail_at(pos_, kEofObject);
      if (c != ':') return fail_at(pos_, "expected `:`");
      ++pos_;
      if (!read_member(std::move(key))) return false;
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

  bool read_array(Json& out) {
    // Elements gather here first, so `out` is untouched if the array fails part way.
    std::vector<Json> items;
    if (!array_body([&](Json&& item) {
          items.push_back(std::move(item));
          return true;
        })) {
      return false;
    }
    out = Json::array();
    for (auto& item : items) out.get_ref<Json::array_t&>().push_back(std::move(item));
    return true;
  }

  // Collects the members in order, then builds the object. When collapsing, {"a":1,"b":2,"a":3}
  // becomes a:3, b:2: the last value in the first one's place. The search is linear, so its cost
  // grows with the square of the number of distinct keys.
  bool read_object(Json& out) {
    std::vector<std::pair<std::string, Json>> read;
    const bool collapse = dups_ == Duplicates::Collapse;
    const bool ok = object_body([](const std::string&) { return true; },
                                [&](std::string&& key) {
                                  Json value;
                                  // The value is read before the key is looked up, so a fault
                                  // inside a value that replaces another is still reported.
                                  if (!read_value(value)) return false;
                                  if (collapse) {
                                    for (auto& member : read) {
                                      if (member.first == key) {
                                        member.second = std::move(value);
                                        return true;
                                      }
                                    }
                                  }
                                  read.emplace_back(std::move(key), std::move(value));
                                  return true;
                                });
    if (!ok) return false;
    out = Json::object();
    Members& members = members_of(out);
    for (auto& [key, value] : read) members.emplace_back(std::move(key), std::move(value));
    return true;
  }

  // A view, not a copy: the text must outlive the Reader.
  std::string_view text_;
  Duplicates dups_;
  std::size_t pos_ = 0;
  // One more than the limit, because enter takes one off before it tests for zero.
  int remaining_depth_ = kMaxDepth + 1;
  ReadError error_;
};

template <typename Int>
void write_integer(Int v, std::string& out) {
  // The longest 64-bit integers take 20 characters, sign included, so the conversion cannot run
  // out of room and ec needs no test.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

}  // namespace

// `error` is written only on failure; on success it keeps whatever the caller had in it.
bool read_document(std::string_view text, Duplicates dups, Json& out, ReadError& error) {
  Reader reader(text, dups);
  if (reader.read_document(out)) return true;
  error = reader.error();
  return false;
}

bool read_top(std::string_view text, std::vector<std::string>& events, ReadError& error) {
  Reader reader(text, Duplicates::Keep);
  if (reader.read_top(events)) return true;
  error = reader.error();
  return false;
}

bool read_members(std::string_view text, std::vector<std::string>& events, ReadError& error) {
  Reader reader(text, Duplicates::Keep);
  if (reader.read_members(events)) return true;
  error = reader.error();
  return false;
}

// Works from the inside out: the children are collapsed first, then the object's own members are
// merged. A single member cannot repeat, so smaller objects stop early.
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
  Members merged;
  // Maps each key to its index in `merged`. An index stays good when the vector grows, where a
  // pointer or reference would not.
  std::unordered_map<std::string, std::size_t> slot;
  for (auto& m : members) {
    auto it = slot.find(m.first);
    if (it == slot.end()) {
      // The size is taken before the append, so it is the index the new member is about to get.
      slot.emplace(m.first, merged.size());
      merged.emplace_back(m.first, std::move(m.second));
    } else {
      merged[it->second].second = std::move(m.second);
    }
  }
  // A fresh object is filled and swapped in, because pairs with const keys cannot be assigned over
  // one another in place. For the same reason the keys are copied while the values are moved.
  Json rebuilt = Json::object();
  Members& target = members_of(rebuilt);
  for (auto& m : merged) target.emplace_back(m.first, std::move(m.second));
  value = std::move(rebuilt);
}

// Accepts any bytes and cannot fail. Well-formed UTF-8 goes out unchanged, and only the quote, the
// backslash and bytes below 0x20 are escaped; '/' and 0x7F are written as they are.
void write_string(std::string_view text, std::string& out) {
  out.push_back('"');
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && s[run] >= 0x20 && s[run] != '"' && s[run] != '\\' && s[run] < 0x80) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= n) break;
    unsigned char c = s[i];
    if (c >= 0x80) {
      char32_t cp;
      std::size_t len = utf8::decode(text, i, cp);
      if (len == 0) {
        // Malformed input becomes U+FFFD. Only one byte is skipped, so decoding tries again at the
        // very next byte and good text after a stray one is kept.
        out.append("\xEF\xBF\xBD");
        ++i;
      } else {
        out.append(text.data() + i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        // Only control bytes get this far, so the first two digits are always 00: 0x1F takes
        // digits 1 and 15. The array has no terminator, hence the explicit length.
        char esc[6] = {'\\', 'u', '0', '0', hex::kLowerDigits[c >> 4], hex::kLowerDigits[c & 0xF]};
        out.append(esc, 6);
      }
    }
    ++i;
  }
  out.push_back('"');
}

// Takes finite values only; write filters out the rest. With no precision given, to_chars yields
// the fewest digits that read back as the same double. Those digits and the exponent are then laid
// out afresh: 1234.5 arrives as 1.2345e+03, giving digits 12345, kk = 4 and k = -1.
void write_double(double v, std::string& out) {
  char sci[32];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* p = sci;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[24];
  int length = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[length++] = *p;
  }
  int exp = 0;
  // from_chars accepts a minus but not a plus, so the plus is stepped over.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp);
  const int kk = exp + 1;  // digits * 10^(kk - length)
  const int k = kk - length;
  // Whole numbers of up to 16 digits get zeros and ".0", which keeps them doubles when read back:
  // 1e15 has kk = 16 and is written in full, 1e16 has kk = 17 and stays "1e16". Zero comes out as
  // "0.0".
  if (k >= 0 && kk <= 16) {
    out.append(digits, length);
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, kk);
    out.push_back('.');
    out.append(digits + kk, length - kk);
  } else if (kk > -5 && kk <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, length);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, length - 1);
    }
    out.push_back('e');
    // Written without a plus or padding zeros, unlike the form to_chars gave: "e-07" becomes
    // "e-7".
    write_integer(kk - 1, out);
  }
}

// Appends to `out` without clearing it, which the recursion depends on. Kinds that JSON has no
// form for are written as null.
void write(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      out.append("null");
      return;
    case Json::value_t::boolean:
      out.append(value.get_ref<const Json::boolean_t&>() ? "true" : "false");
      return;
    case Json::value_t::number_integer:
      write_integer(value.get_ref<const Json::number_integer_t&>(), out);
      return;
    case Json::value_t::number_unsigned:
      write_integer(value.get_ref<const Json::number_unsigned_t&>(), out);
      return;
    case Json::value_t::number_float: {
      double d = value.get_ref<const Json::number_float_t&>();
      // JSON has no spelling for NaN or the infinities, and write_double could not lay them out.
      if (std::isfinite(d)) {
        write_double(d, out);
      } else {
        out.append("null");
      }
      return;
    }
    case Json::value_t::string:
      write_string(value.get_ref<const Json::string_t&>(), out);
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write(item, out);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      // Members go out in stored order, and repeated keys that were kept are each written.
      for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(key, out);
        out.push_back(':');
        write(item, out);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace cv::json::reference
