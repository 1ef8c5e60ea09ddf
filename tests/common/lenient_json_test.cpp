// The lenient readers' rule sets side by side: every row is read by each
// integer and truth rule, so a change to one rule shows up as the rows where
// the rules differ.
#include "common/lenient_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/json_reader.h"

namespace cv::lenient {
namespace {

// Dereferences the parse result unchecked, so the text must be valid JSON. Going through the
// reader matters, since the reader decides whether a number is held as an integer or a float.
Json j(std::string_view text) { return *json::parse(text); }

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// The signed maximum held as unsigned, so that kMaxU + 1 is 9223372036854775808 without signed
// overflow.
constexpr std::uint64_t kMaxU = kMax;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Marks a refusal in the tables: the reader gives no value at all, which is different from reading
// 0.
constexpr std::nullopt_t no = std::nullopt;

// One input with the answer wanted from each rule. The columns are filled by position, so a new
// field or a changed order means editing each row of the table.
struct Row {
  Json value;
  std::optional<std::int64_t> exact, setting, live;
  std::optional<std::uint64_t> u64;
  // Truth has no refusal: a value that a rule doesn't recognise is simply false.
  bool boolean, gift_flag, script;
};

TEST(LenientJson, RulesSideBySide) {
  // Exact takes integers within the signed range. Setting also takes the other numbers, cut toward
  // zero and clamped, with NaN as 0. Live adds whole numbers in text, but refuses a text out of
  // range where it would clamp a number: 9223372036854775808 gives the maximum, the same digits in
  // quotes give nothing. The unsigned reader takes non-negative integers and no floats, so 1.0 is
  // refused. Script truth follows JavaScript, where "0", "false" and empty containers are true.
  const Row rows[] = {
      // value                          Exact  Setting  Live   U64      Boolean GiftFlag Script
      {j("5"),                          5,     5,       5,     5,       false,  true,    true},
      {j("-1"),                         -1,    -1,      -1,    no,      false,  true,    true},
      {j("0"),                          0,     0,       0,     0,       false,  false,   false},
      {j("9223372036854775807"),        kMax,  kMax,    kMax,  kMaxU,   false,  true,    true},
      {j("-9223372036854775808"),       kMin,  kMin,    kMin,  no,      false,  true,    true},
      // Built from a signed integer rather than parsed: the same as parsed.
      {Json(std::int64_t{5}),           5,     5,       5,     5,       false,  true,    true},
      // Above the signed range: refused or saturated; only a script calls it true.
      {j("9223372036854775808"),        no,    kMax,    kMax,  kMaxU + 1, false,  false,   true},
      {j("18446744073709551615"),       no,    kMax,    kMax,  kU64Max, false,  false,   true},
      // Past the unsigned range the parser gives a float.
      {j("18446744073709551616"),       no,    kMax,    kMax,  no,      false,  false,   true},
      // Fractions and exponents: truncated toward zero and saturated, never a gift flag.
      {j("1.9"),                        no,    1,       1,     no,      false,  false,   true},
      {j("-3.9"),                       no,    -3,      -3,    no,      false,  false,   true},
      {j("1.0"),                        no,    1,       1,     no,      false,  false,   true},
      {j("0.0"),                        no,    0,       0,     no,      false,  false,   false},
      {j("-0.0"),                       no,    0,       0,     no,      false,  false,   false},
      {j("-0"),                         no,    0,       0,     no,      false,  false,   false},  // parsed as -0.0
      {j("1e3"),                        no,    1000,    1000,  no,      false,  false,   true},
      {j("1e300"),                      no,    kMax,    kMax,  no,      false,  false,   true},
      {j("-1e300"),                     no,    kMin,    kMin,  no,      false,  false,   true},
      {Json(std::nan("")),              no,    0,       0,     no,      false,  false,   false},
      // Texts: only live messages read numbers from them, trimmed of Unicode white space.
      {j(R"("42")"),                    no,    no,      42,    no,      false,  false,   true},
      {j(R"(" 42 ")"),                  no,    no,      42,    no,      false,  false,   true},
      {j("\"\\u00a042\\u3000\""),       no,    no,      42,    no,      false,  false,   true},
      {j(R"("+7")"),                    no,    no,      7,     no,      false,  false,   true},
      {j(R"("-7")"),                    no,    no,      -7,    no,      false,  false,   true},
      {j(R"("4.2")"),                   no,    no,      no,    no,      false,  false,   true},
      {j(R"("42x")"),                   no,    no,      no,    no,      false,  false,   true},
      {j(R"("0x10")"),                  no,    no,      no,    no,      false,  false,   true},
      {j(R"("+")"),                     no,    no,      no,    no,      false,  false,   true},
      {j(R"("+-1")"),                   no,    no,      no,    no,      false,  false,   true},
      {j(R"("9223372036854775808")"),   no,    no,      no,    no,      false,  false,   true},
      {j(R"("99999999999999999999")"),  no,    no,      no,    no,      false,  false,   true},
      {j(R"("")"),                      no,    no,      no,    no,      false,  false,   false},
      // Gift flags take "1" and "true" in any case, untrimmed.
      {j(R"("1")"),                     no,    no,      1,     no,      false,  true,    true},
      {j(R"(" 1")"),                    no,    no,      1,     no,      false,  false,   true},
      {j(R"("0")"),                     no,    no,      0,     no,      false,  false,   true},
      {j(R"("true")"),                  no,    no,      no,    no,      false,  true,    true},
      {j(R"("TRUE")"),                  no,    no,      no,    no,      false,  true,    true},
      {j(R"("tRuE")"),                  no,    no,      no,    no,      false,  true,    true},
      {j(R"("false")"),                 no,    no,      no,    no,      false,  false,   true},
      {j(R"("yes")"),                   no,    no,      no,    no,      false,  false,   true},
      {j("true"),                       no,    no,      no,    no,      true,   true,    true},
      {j("false"),                      no,    no,      no,    no,      false,  false,   false},
      {j("null"),                       no,    no,      no,    no,      false,  false,   false},
      {j("[]"),                         no,    no,      no,    no,      false,  false,   true},
      {j("[1]"),                        no,    no,      no,    no,      false,  false,   true},
      {j("{}"),                         no,    no,      no,    no,      false,  false,   true},
  };
  for (const Row& r : rows) {
    // The row's own JSON text labels each check, so a failure shows which input it came from.
    const std::string shown = r.value.dump();
    EXPECT_EQ(to_i64(&r.value, Int::Exact), r.exact) << shown;
    EXPECT_EQ(to_i64(&r.value, Int::Setting), r.setting) << shown;
    EXPECT_EQ(to_i64(&r.value, Int::Live), r.live) << shown;
    EXPECT_EQ(to_u64(&r.value), r.u64) << shown;
    EXPECT_EQ(truthy(&r.value, Truth::Boolean), r.boolean) << shown;
    EXPECT_EQ(truthy(&r.value, Truth::GiftFlag), r.gift_flag) << shown;
    EXPECT_EQ(truthy(&r.value, Truth::Script), r.script) << shown;
  }
  // A null pointer means a missing member. The rules accept it and give no value or false, so the
  // result of member can be passed on without a check.
  for (Int rules : {Int::Exact, Int::Setting, Int::Live}) EXPECT_EQ(to_i64(nullptr, rules), no);
  EXPECT_EQ(to_u64(nullptr), no);
  for (Truth rules : {Truth::Boolean, Truth::GiftFlag, Truth::Script}) EXPECT_FALSE(truthy(nullptr, rules));
}

// One member under "k" (or a container that is no object) read by every
// member reader: the rows are the odd inputs the callers meet.
struct MemberRow {
  // Where the readers look for "k". It may be something other than an object, and then nothing is
  // found.
  Json container;
  // True even when the stored value is null: presence and null are told apart here.
  bool found;                       // member
  // Set for strings alone, the empty one included; numbers and booleans are not turned into text.
  std::optional<std::string> text;  // find_text
  // As the text column, except that an empty string counts as no text.
  std::optional<std::string> nonempty;
  // True for a JSON true and nothing else; the text "true" leaves it false.
  bool flag;
  std::optional<std::int64_t> exact;
};

// Wraps a value built in code as the member "k", which allows inputs that JSON text can't express,
// such as NaN.
Json with_k(Json value) {
  Json o = Json::object();
  o["k"] = std::move(value);
  return o;
}

const std::vector<MemberRow>& member_rows() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid. The last rows hold "k" where it must not be found: in an object inside an array,
  // and as the content of a plain string.
  static const std::vector<MemberRow> rows = {
      // container                               found  text  nonempty  flag   exact
      {j(R"({"other": 1})"),                       false, no,   no,       false, no},
      {with_k(nullptr),                            true,  no,   no,       false, no},
      {with_k(""),                                 true,  "",   no,       false, no},
      {with_k("5"),                                true,  "5",  "5",      false, no},
      {with_k("true"),                             true,  "true", "true", false, no},
      {with_k(5),                                  true,  no,   no,       false, 5},
      {with_k(-5),                                 true,  no,   no,       false, -5},
      {with_k(j("18446744073709551615")),          true,  no,   no,       false, no},
      {with_k(j("9223372036854775807")),           true,  no,   no,       false, kMax},
      {with_k(1e300),                              true,  no,   no,       false, no},
      {with_k(5.0),                                true,  no,   no,       false, no},
      {with_k(std::nan("")),                       true,  no,   no,       false, no},
      {with_k(true),                               true,  no,   no,       true,  no},
      {with_k(false),                              true,  no,   no,       false, no},
      {with_k(Json::array()),                      true,  no,   no,       false, no},
      {with_k(Json::object()),                     true,  no,   no,       false, no},
      {j(R"([{"k": "x"}])"),                       false, no,   no,       false, no},
      {Json("k"),                                  false, no,   no,       false, no},
      {Json(nullptr),                              false, no,   no,       false, no},
      {Json(5),                                    false, no,   no,       false, no},
  };
  return rows;
}

// Equal in type and text, so that NaN matches NaN.
bool same(const Json& a, const Json& b) { return a.type() == b.type() && a.dump() == b.dump(); }

// Turns a pointer that may be null into an optional, so that the comparison with the table is by
// content and not by address.
std::optional<std::string> copied(const std::string* text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

TEST(LenientJson, MemberReadersOnOddInputs) {
  for (const MemberRow& r : member_rows()) {
    const std::string shown = r.container.dump();
    // Looked up once; the readers below that take a pointer get this one, null when the member is
    // missing.
    const Json* m = member(r.container, "k");
    EXPECT_EQ(m != nullptr, r.found) << shown;
    if (m) {
      // The addresses must match: member points into the container and doesn't hand out a copy.
      // The lookup by key runs only after member has found it.
      EXPECT_EQ(m, &r.container["k"]) << shown;
    }
    // A missing member and a stored null look the same through member_or_null, so only the check
    // on the pointer above tells them apart.
    EXPECT_TRUE(same(member_or_null(r.container, "k"), m ? *m : Json(nullptr))) << shown;
    EXPECT_EQ(copied(find_text(r.container, "k")), r.text) << shown;
    // text folds each failure into an empty string, so a number, a missing member and a stored ""
    // can't be told apart by it.
    EXPECT_EQ(text(r.container, "k"), r.text.value_or("")) << shown;
    EXPECT_EQ(nonempty_text(m), r.nonempty) << shown;
    EXPECT_EQ(flag(r.container, "k"), r.flag) << shown;
    // Uses the form of member that takes a pointer to the container, and ties flag to the Boolean
    // truth rule: both must give the same answer for each row.
    EXPECT_EQ(truthy(member(&r.container, "k"), Truth::Boolean), r.flag) << shown;
    EXPECT_EQ(to_i64(m, Int::Exact), r.exact) << shown;
    // The leading null pointer must be skipped, and so must a member holding JSON null; otherwise
    // the very same pointer comes back.
    EXPECT_EQ(first_non_null({nullptr, m}), m && !m->is_null() ? m : nullptr) << shown;
  }
  EXPECT_EQ(nonempty_text(nullptr), no);
}

TEST(LenientJson, MembersOfObjectsOnly) {
  // Each member is one kind of input: u lies above the signed range, bs is text that looks like a
  // boolean, and nul is present but null.
  const Json o = j(R"({"n": 12, "s": "x", "b": true, "bs": "true", "nul": null, "u": 18446744073709551615})");
  EXPECT_EQ(i64_or(o, "n", Int::Setting, 7), 12);
  // The fallback is for values the rule can't read. Setting can read u by clamping it, so the
  // result is the signed maximum and not 7.
  EXPECT_EQ(i64_or(o, "u", Int::Setting, 7), kMax);
  EXPECT_EQ(i64_or(o, "missing", Int::Setting, 7), 7);
  EXPECT_EQ(i64_or(Json::array({12}), "n", Int::Setting, 7), 7);
  // Without a fallback argument the result is 0, for a missing key as well as for a container that
  // is no object.
  EXPECT_EQ(i64_or(o, "missing", Int::Live), 0);
  EXPECT_EQ(i64_or(j("[1]"), "a", Int::Live), 0);
  EXPECT_EQ(u64_or(o, "u", 7), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(u64_or(o, "n", 7), 12u);
  // Text isn't read as an unsigned number, so the fallback is returned, just as for a missing key.
  EXPECT_EQ(u64_or(o, "s", 7), 7u);
  EXPECT_EQ(u64_or(o, "missing", 7), 7u);
  EXPECT_EQ(u64_or(Json::array({12}), "n", 7), 7u);
  EXPECT_EQ(u64_or(o, "missing"), 0u);

  EXPECT_TRUE(flag(o, "b"));
  EXPECT_FALSE(flag(o, "bs"));
  EXPECT_FALSE(flag(o, "missing"));
  EXPECT_TRUE(bool_or(o, "b", false));
  // Asked with both fallbacks: the answer follows the fallback each time, which shows that the
  // text "true" isn't read as a boolean.
  EXPECT_TRUE(bool_or(o, "bs", true));
  EXPECT_FALSE(bool_or(o, "bs", false));
  EXPECT_TRUE(bool_or(Json::array(), "b", true));

  EXPECT_EQ(text(o, "s"), "x");
  EXPECT_EQ(text(o, "n"), "");
  // A string equal to the key has no members, and a null container is accepted and gives null.
  EXPECT_EQ(member(Json("n"), "n"), nullptr);
  EXPECT_EQ(member(nullptr, "n"), nullptr);
  EXPECT_TRUE(member_or_null(o, "missing").is_null());
  // The order of the keys in the call decides, not the order in the object: missing and nul are
  // passed over, then s wins although n is stored before it.
  EXPECT_EQ(first_non_null(o, {"missing", "nul", "s", "n"}), member(o, "s"));
  EXPECT_EQ(first_non_null(o, {"missing", "nul"}), nullptr);

  const Json list = j(R"([1, "a", null, "b"])");
  // The caller owns the cursor, and each call goes on from where the last one stopped. The first
  // call passes over 1 and gives "a", the second passes over null and gives "b", and the third
  // finds the list used up.
  std::size_t cursor = 0;
  EXPECT_EQ(next_text(list, cursor), "a");
  EXPECT_EQ(next_text(list, cursor), "b");
  EXPECT_EQ(next_text(list, cursor), no);
  // Reset so that the next result comes from the container being an object and not from a spent
  // cursor; the strings among its members are not listed.
  cursor = 0;
  EXPECT_EQ(next_text(o, cursor), no);
}

}  // namespace
}  // namespace cv::lenient
