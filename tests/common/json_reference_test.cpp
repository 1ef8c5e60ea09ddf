// The fast reader and writer against the slower reference they replaced, on
// many documents and values made from a fixed seed: every accepted input,
// every value (its kind included), every error text and position and every
// byte written must come out the same.
#include "json_reference.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"

namespace cv::json {
namespace {

// Alike in kind and value: 1, 1u and 1.0 differ, and so do 0.0 and -0.0.
bool same(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::number_float:
      return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i.key() != j.key() || !same(i.value(), j.value())) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

// Draws from a fixed seed, the same on every run and machine.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : rng_(seed) {}
  std::uint64_t bits() { return rng_(); }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  bool one_in(std::size_t n) { return below(n) == 0; }
  template <typename T, std::size_t N>
  const T& pick(const T (&options)[N]) { return options[below(N)]; }

 private:
  std::mt19937_64 rng_;
};

// Numbers at the edges of the reader's paths: the integer kinds' limits,
// -0, exact and inexact short fractions, overflow, underflow, subnormals.
constexpr const char* kEdgeNumbers[] = {
    "0", "-0", "0.0", "-0.0", "0e0", "-0E-0", "1e400", "-1E+400", "1e-400", "4.9e-324", "5e-324",
    "2.4703282292062327e-324", "2.4703282292062328e-324", "2.2250738585072011e-308", "1.7976931348623157e308",
    "1.7976931348623158e308", "1.7976931348623159e308", "9007199254740992", "9007199254740993",
    "9007199254740993.0", "900719925474099.3", "9007199254740992.5", "0.1", "0.30000000000000004",
    "1234567890123456789.0", "123456789012345678.9", "0.0000000000000000000001", "0.00000000000000000000001",
    "1.0000000000000002", "9223372036854775807", "9223372036854775808", "-9223372036854775807",
    "-9223372036854775808", "-9223372036854775809", "18446744073709551615", "18446744073709551616",
    "-18446744073709551616", "99999999999999999999", "9999999999999999999", "-1", "1E2", "1e-7", "123.456e-2",
};

constexpr const char* kShortEscapes[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t"};

// Hex escapes that are well formed: plain, upper and lower case, a valid
// surrogate pair, the ends of the ranges.
constexpr const char* kHexEscapes[] = {"\\u0041", "\\u00e9", "\\u00E9", "\\u0000", "\\u001f", "\\u007F",
                                       "\\u07ff", "\\u0800", "\\uFFFF", "\\ud83d\\ude00", "\\uD800\\uDC00",
                                       "\\uDBFF\\uDFFF", "\\u20AC", "\\uD7FF", "\\uE000"};

// Pieces that make a string unreadable: broken surrogates, bad escapes,
// raw control bytes and UTF-8 that is not well formed.
constexpr const char* kBadPieces[] = {
    "\\udc00",       "\\ud800",     "\\ud800x",     "\\ud800\\n",   "\\ud800\\u0041", "\\ud800\\ud800",
    "\\uDFFF",       "\\u12",       "\\u12g4",      "\\x",          "\\U0041",        "\x01",
    "\x1f",          "\t",          "\n",           "\x80",         "\xbf",           "\xc0\x80",
    "\xc1\xbf",      "\xe0\x80\x80", "\xed\xa0\x80", "\xed\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
    "\xf8\x88\x80\x80\x80", "\xff", "\xe2\x82",     "\xf0\x9f\x98", "\xc3",
};

constexpr const char* kGoodUtf8[] = {"\xc3\xa9", "\xdf\xbf", "\xe2\x82\xac", "\xef\xbf\xbf", "\xed\x9f\xbf",
                                     "\xee\x80\x80", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf", "\xc2\x80"};

// Keys chosen so objects repeat them, some written escaped ("\u0061" is "a").
constexpr const char* kKeys[] = {"a", "b", "id", "name", "\\u0061", "a\\u0000b", "", "n\\u0061me", "\\\"",
                                 "\xc3\xa9", "\\u00e9", "key with spaces and a long tail to pass a block"};

class DocumentMaker {
 public:
  explicit DocumentMaker(Draw& draw) : draw_(draw) {}

  std::string document() {
    std::string out;
    // Half the documents are readable throughout, so that large ones are too.
    clean_ = draw_.one_in(2);
    if (draw_.one_in(12)) {
      nested(out);
    } else {
      value(out, 0);
    }
    space(out);
    return out;
  }

 private:
  void space(std::string& out) {
    if (!draw_.one_in(4)) return;
    for (std::size_t n = 1 + draw_.below(3); n > 0; --n) out.push_back(" \t\n\r"[draw_.below(4)]);
  }

  void value(std::string& out, int depth) {
    space(out);
    const std::size_t kind = draw_.below(depth > 4 ? 6 : 9);
    if (kind == 0) {
      static constexpr const char* kLiterals[] = {"null", "true", "false"};
      out += draw_.pick(kLiterals);
    } else if (kind <= 2) {
      const std::size_t start = out.size();
      number(out);
      // Numbers too large for a double are refused, and clean documents
      // must read.
      if (clean_ && std::isinf(std::strtod(out.c_str() + start, nullptr))) out.replace(start, std::string::npos, "1");
    } else if (kind <= 5) {
      string(out);
    } else if (kind <= 7) {
      array(out, depth);
    } else {
      object(out, depth);
    }
  }

  // Past the nesting limit and just short of it: arrays and objects, mixed.
  void nested(std::string& out) {
    static constexpr std::size_t kDepths[] = {kMaxDepth - 1, kMaxDepth, kMaxDepth + 1, kMaxDepth + 2, 150};
    const std::size_t depth = draw_.one_in(2) ? kDepths[draw_.below(std::size(kDepths))] : 1 + draw_.below(140);
    std::string closers;
    for (std::size_t i = 0; i < depth; ++i) {
      space(out);
      if (draw_.one_in(2)) {
        out += '[';
        closers += ']';
      } else {
        out += "{";
        string(out);
        out += ':';
        closers += '}';
      }
    }
    value(out, 5);
    for (auto c = closers.rbegin(); c != closers.rend(); ++c) {
      space(out);
      out += *c;
    }
  }

  void array(std::string& out, int depth) {
    out += '[';
    const std::size_t n = depth < 2 && draw_.one_in(12) ? draw_.below(40) : draw_.below(5);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      value(out, depth + 1);
      space(out);
    }
    space(out);
    out += ']';
  }

  // Large objects pass the reader's table of first members, and their keys
  // repeat, some of them escaped.
  void object(std::string& out, int depth) {
    out += '{';
    const bool large = depth < 2 && draw_.one_in(10);
    const std::size_t n = large ? draw_.below(100) : draw_.below(6);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      space(out);
      out += '"';
      if (large && !draw_.one_in(4)) {
        const std::size_t k = draw_.below(40);
        out += draw_.one_in(5) ? "\\u006b" : "k";
        out += std::to_string(k);
      } else {
        out += draw_.pick(kKeys);
      }
      out += '"';
      space(out);
      out += ':';
      value(out, depth + 1);
      space(out);
    }
    space(out);
    out += '}';
  }

  void number(std::string& out) {
    switch (draw_.below(7)) {
      case 0:
        out += draw_.pick(kEdgeNumbers);
        return;
      case 1:
        if (draw_.one_in(2)) out += '-';
        digits(out, 1 + draw_.below(25));
        return;
      case 2:
      case 3:
        if (draw_.one_in(2)) out += '-';
        digits(out, 1 + draw_.below(draw_.one_in(2) ? 4 : 20));
        out += '.';
        append_digits(out, 1 + draw_.below(draw_.one_in(2) ? 4 : 26));
        if (draw_.one_in(2)) exponent(out);
        return;
      case 4:
        if (draw_.one_in(2)) out += '-';
        digits(out, 1 + draw_.below(20));
        exponent(out);
        return;
      default: {
        // A double by its bits (a subnormal one in three), as shortest and
        // as seventeen digits.
        std::uint64_t bits = draw_.bits();
        if (draw_.one_in(3)) bits &= 0x800FFFFFFFFFFFFFull;
        const double d = std::bit_cast<double>(bits);
        if (!std::isfinite(d)) {
          out += "0.5";
          return;
        }
        char buf[40];
        if (draw_.one_in(2)) {
          out.append(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
        } else {
          out.append(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%.17g", d)));
        }
        return;
      }
    }
  }

  // An integer part: no leading zero unless it is zero.
  void digits(std::string& out, std::size_t n) {
    if (draw_.one_in(6)) {
      out += '0';
      return;
    }
    out += static_cast<char>('1' + draw_.below(9));
    append_digits(out, n - 1);
  }

  void append_digits(std::string& out, std::size_t n) {
    // Runs of nines and zeros round in ways random digits rarely do.
    const std::size_t style = draw_.below(4);
    for (std::size_t i = 0; i < n; ++i) {
      out += style == 0 ? '9' : style == 1 ? (draw_.one_in(8) ? '1' : '0') : static_cast<char>('0' + draw_.below(10));
    }
  }

  void exponent(std::string& out) {
    out += draw_.one_in(2) ? 'e' : 'E';
    if (!draw_.one_in(3)) out += draw_.one_in(2) ? '-' : '+';
    static constexpr const char* kExponents[] = {"0", "1", "22", "23", "300", "307", "308", "309", "320",
                                                 "323", "324", "325", "340", "400", "99999", "0000000000000001"};
    if (draw_.one_in(2)) {
      out += draw_.pick(kExponents);
    } else {
      append_digits(out, 1 + draw_.below(3));
    }
  }

  // Lengths across the reader's sixteen-byte blocks and its growing room;
  // one string in ten of a document that is not clean holds something that
  // makes it unreadable.
  void string(std::string& out) {
    out += '"';
    static constexpr std::size_t kLongest[] = {0, 8, 8, 8, 40, 40, 40, 300};
    const std::size_t longest = draw_.one_in(100) ? 2500 : kLongest[draw_.below(std::size(kLongest))];
    const std::size_t length = longest == 0 ? 0 : 1 + draw_.below(longest);
    const std::size_t bad_at = !clean_ && draw_.one_in(10) ? draw_.below(length + 1) : length + 1;
    const std::size_t start = out.size();
    bool bad_done = false;
    while (out.size() - start < length) {
      if (!bad_done && out.size() - start >= bad_at) {
        out += draw_.pick(kBadPieces);
        bad_done = true;
        continue;
      }
      switch (draw_.below(10)) {
        case 0:
          out += draw_.pick(kShortEscapes);
          break;
        case 1:
          out += draw_.pick(kHexEscapes);
          break;
        case 2:
          hex_escape(out);
          break;
        case 3:
          out += draw_.pick(kGoodUtf8);
          break;
        default:
          for (std::size_t n = 1 + draw_.below(24); n > 0; --n) {
            char c = static_cast<char>(0x20 + draw_.below(0x5F));
            out += c == '"' || c == '\\' ? 'x' : c;
          }
      }
    }
    if (!bad_done && bad_at <= length) out += draw_.pick(kBadPieces);
    out += '"';
  }

  // Any code point outside the surrogates, or a surrogate pair, in random case.
  void hex_escape(std::string& out) {
    auto put = [&](std::uint32_t unit) {
      char buf[8];
      std::snprintf(buf, sizeof buf, draw_.one_in(2) ? "\\u%04x" : "\\u%04X", unit);
      out += buf;
    };
    std::uint32_t cp = static_cast<std::uint32_t>(draw_.below(draw_.one_in(2) ? 0x80 : 0x110000));
    if (cp >= 0xD800 && cp <= 0xDFFF) cp -= 0x800;
    if (cp < 0x10000) {
      put(cp);
    } else {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }

  Draw& draw_;
  bool clean_ = false;
};

// Values built directly, as no reader makes them: strings of any bytes,
// doubles of any bits (NaN and the infinities included), keys of any bytes.
class ValueMaker {
 public:
  explicit ValueMaker(Draw& draw) : draw_(draw) {}

  Json value(int depth) {
    switch (draw_.below(depth > 3 ? 7 : 9)) {
      case 0:
        return draw_.one_in(3) ? Json(nullptr) : Json(draw_.one_in(2));
      case 1:
        return Json(static_cast<std::int64_t>(draw_.bits() >> draw_.below(64)));
      case 2:
        return Json(draw_.bits() >> draw_.below(64));
      case 3:
      case 4:
        return Json(any_double());
      case 5:
      case 6:
        return Json(bytes());
      case 7: {
        Json array = Json::array();
        for (std::size_t n = draw_.below(depth == 0 && draw_.one_in(4) ? 60 : 6); n > 0; --n) array.push_back(value(depth + 1));
        return array;
      }
      default: {
        Json object = Json::object();
        for (std::size_t n = draw_.below(8); n > 0; --n) object[bytes()] = value(depth + 1);
        return object;
      }
    }
  }

  // Doubles of every kind: any bits, subnormals, integers, short decimals.
  double any_double() {
    switch (draw_.below(5)) {
      case 0:
        return std::bit_cast<double>(draw_.bits() & 0x800FFFFFFFFFFFFFull);
      case 1:
        return static_cast<double>(static_cast<std::int64_t>(draw_.bits() >> draw_.below(64)));
      case 2:
        return static_cast<double>(draw_.below(2000000)) / std::pow(10.0, static_cast<double>(draw_.below(12)));
      default:
        return std::bit_cast<double>(draw_.bits());
    }
  }

  // Lengths on both sides of what the writer's buffer takes whole; mostly
  // plain text, or any bytes at all.
  std::string bytes() {
    static constexpr std::size_t kLengths[] = {0, 8, 40, 300, 700, 3000};
    const std::size_t length = draw_.below(kLengths[draw_.below(std::size(kLengths))] + 1);
    const std::size_t odd_one_in = draw_.pick({2, 16, 400});
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
      if (draw_.one_in(odd_one_in)) {
        out += static_cast<char>(draw_.below(256));
      } else {
        out += static_cast<char>(0x20 + draw_.below(0x5F));
      }
    }
    return out;
  }

 private:
  Draw& draw_;
};

std::string shown(std::string_view text) { return ::testing::PrintToString(std::string(text)); }

// What a typed reader is handed, as the reference records it.
class TopRecorder final : public TopVisitor {
 public:
  explicit TopRecorder(std::vector<std::string>& events) : events_(events) {}
  bool on_key(Reader&, const std::string& key) override {
    events_.push_back("key " + key);
    return true;
  }
  bool on_member(Reader&, std::string key, Json value) override {
    events_.push_back("member " + key + " " + dump(value));
    return true;
  }
  bool on_element(Reader&, Json value) override {
    events_.push_back("element " + dump(value));
    return true;
  }
  bool on_end(Reader&) override {
    events_.push_back("end");
    return true;
  }

 private:
  std::vector<std::string>& events_;
};

class MemberRecorder final : public MemberReader {
 public:
  explicit MemberRecorder(std::vector<std::string>& events) : events_(events) {}
  bool on_member(Reader& reader, std::string& key) override {
    Json value;
    if (!reader.read_value(value)) return false;
    events_.push_back(key + " " + dump(value));
    return true;
  }

 private:
  std::vector<std::string>& events_;
};

bool same_error(const ReadError& a, const ReadError& b) {
  return a.message == b.message && a.line == b.line && a.column == b.column;
}

// Walks `text` as the typed readers do, member by member, with both readers.
std::string walk_difference(std::string_view text) {
  for (const char* walk : {"top", "members"}) {
    std::vector<std::string> fast_events;
    Reader reader(text, Duplicates::Keep);
    bool fast_ok;
    if (walk == std::string_view("top")) {
      TopRecorder recorder(fast_events);
      Json scalar;
      bool is_container = false;
      fast_ok = reader.read_top(recorder, scalar, is_container);
      if (fast_ok && !is_container) fast_events.push_back("scalar " + dump(scalar));
    } else {
      MemberRecorder recorder(fast_events);
      fast_ok = reader.read_members(recorder);
    }
    fast_ok = fast_ok && reader.expect_end();
    std::vector<std::string> slow_events;
    ReadError slow_error;
    const bool slow_ok = walk == std::string_view("top") ? reference::read_top(text, slow_events, slow_error)
                                                         : reference::read_members(text, slow_events, slow_error);
    if (fast_ok != slow_ok || (!fast_ok && !same_error(reader.error(), slow_error))) {
      return std::string(walk) + ": fast " + (fast_ok ? "accepts" : "rejects: " + reader.error().text()) +
             ", reference " + (slow_ok ? "accepts" : "rejects: " + slow_error.text());
    }
    if (fast_events != slow_events) {
      return std::string(walk) + ": handed over " + ::testing::PrintToString(fast_events) + " vs " +
             ::testing::PrintToString(slow_events);
    }
  }
  return {};
}

// Reads `text` with both readers in both modes of repeated keys (the
// collapsing one through parse, as most callers read) and writes what they
// read with both writers, then walks it as the typed readers do. Returns
// what differed, or nothing.
std::string difference(std::string_view text) {
  for (Duplicates dups : {Duplicates::Collapse, Duplicates::Keep}) {
    const char* mode = dups == Duplicates::Collapse ? "collapsed" : "kept";
    Json fast;
    ReadError fast_error;
    bool fast_ok;
    if (dups == Duplicates::Collapse) {
      auto read = parse(text, &fast_error);
      fast_ok = read.has_value();
      if (fast_ok) fast = std::move(*read);
    } else {
      Reader reader(text, dups);
      fast_ok = reader.read_document(fast);
      fast_error = reader.error();
    }
    Json slow;
    ReadError slow_error;
    const bool slow_ok = reference::read_document(text, dups, slow, slow_error);
    if (fast_ok != slow_ok) {
      return std::string(mode) + ": fast " + (fast_ok ? "accepts" : "rejects: " + fast_error.text()) +
             ", reference " + (slow_ok ? "accepts" : "rejects: " + slow_error.text());
    }
    if (!fast_ok) {
      if (!same_error(fast_error, slow_error)) {
        return std::string(mode) + ": fast error " + fast_error.text() + ", reference " + slow_error.text();
      }
      continue;
    }
    if (!same(fast, slow)) return std::string(mode) + ": values differ: " + shown(dump(fast)) + " vs " + shown(dump(slow));
    std::string fast_text = dump(fast);
    std::string slow_text;
    reference::write(slow, slow_text);
    if (fast_text != slow_text) return std::string(mode) + ": written " + shown(fast_text) + " vs " + shown(slow_text);
    if (dups == Duplicates::Keep) {
      collapse_duplicates(fast);
      reference::collapse_duplicates(slow);
      if (!same(fast, slow)) return "collapsed after reading: " + shown(dump(fast)) + " vs " + shown(dump(slow));
    }
  }
  return walk_difference(text);
}

// Ways to spoil a document a byte at a time, with the bytes that matter most
// to a reader.
std::string spoiled(Draw& draw, std::string doc) {
  static constexpr char kBytes[] = "\"\\{}[],:.-+eE0129tfnu \n\x01\x80\xc3\xed\xff";
  auto byte = [&] {
    return draw.one_in(3) ? static_cast<char>(draw.below(256)) : kBytes[draw.below(sizeof kBytes - 1)];
  };
  const std::size_t at = draw.below(doc.size() + 1);
  switch (draw.below(3)) {
    case 0:
      if (at < doc.size()) doc[at] = byte();
      break;
    case 1:
      if (at < doc.size()) doc.erase(at, 1);
      break;
    default:
      doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(at), byte());
  }
  return doc;
}

class AgainstReference : public ::testing::Test {
 protected:
  // Stops after a few differences; each is reported with its input.
  void check(std::string_view text) {
    ++checked_;
    if (failures_ >= 10) return;
    const std::string diff = difference(text);
    if (diff.empty()) return;
    ++failures_;
    ADD_FAILURE() << diff << "\n  input: " << shown(text);
  }

  std::size_t checked_ = 0;
  int failures_ = 0;
};

TEST_F(AgainstReference, ReadersAgreeOnGeneratedAndSpoiledDocuments) {
  Draw draw(0x5EEDu);
  DocumentMaker maker(draw);
  for (int i = 0; i < 1500; ++i) {
    const std::string doc = maker.document();
    check(doc);
    // Large documents are spoiled less often: their cost is in their size.
    for (int k = doc.size() > 1000 ? 1 : 3; k > 0; --k) check(spoiled(draw, doc));
    // A short document cut at every length, a longer one somewhere.
    if (doc.size() <= 40) {
      for (std::size_t n = 0; n < doc.size(); ++n) check(std::string_view(doc).substr(0, n));
    } else {
      check(std::string_view(doc).substr(0, draw.below(doc.size())));
    }
  }
  EXPECT_GT(checked_, 20000u);
}

TEST_F(AgainstReference, WritersAgreeOnValuesBuiltDirectly) {
  Draw draw(0xB17Eu);
  ValueMaker maker(draw);
  for (int i = 0; i < 4000 && failures_ < 10; ++i) {
    const Json value = maker.value(0);
    // Appended after text already there, as callers do.
    std::string fast = "[";
    std::string slow = "[";
    write(value, fast);
    reference::write(value, slow);
    if (fast != slow) {
      ++failures_;
      ADD_FAILURE() << "written " << shown(fast) << " vs " << shown(slow);
    }
    if (value.is_string()) {
      std::string fast_string = "x";
      std::string slow_string = "x";
      write_string(value.get_ref<const std::string&>(), fast_string);
      reference::write_string(value.get_ref<const std::string&>(), slow_string);
      if (fast_string != slow_string) {
        ++failures_;
        ADD_FAILURE() << "string written " << shown(fast_string) << " vs " << shown(slow_string);
      }
    }
  }
  for (int i = 0; i < 20000 && failures_ < 10; ++i) {
    const double d = maker.any_double();
    if (!std::isfinite(d)) continue;
    std::string slow;
    reference::write_double(d, slow);
    if (format_double(d) != slow) {
      ++failures_;
      ADD_FAILURE() << "double " << std::bit_cast<std::uint64_t>(d) << " written " << format_double(d) << " vs "
                    << slow;
    }
  }
}

}  // namespace
}  // namespace cv::json
