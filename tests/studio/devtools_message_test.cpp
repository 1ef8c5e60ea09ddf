// The DevTools message reader against a tree read of the same text: binding
// calls come out with their payload text, everything else as its tree, and
// nothing is accepted or refused that the strict JSON reader would not.
#include <gtest/gtest.h>

#include <string>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "studio/devtools.h"

namespace cv {
namespace {

// What the message is, read as a whole tree: the way the session read every
// message before binding calls were spared their tree.
std::string from_tree(const std::string& text) {
  // Refused text becomes "skipped" here and in from_reader, so one expected string can be held
  // against both readings.
  auto value = json::parse(text);
  if (!value) return "skipped";
  if (value->is_object()) {
    auto method = value->find("method");
    auto params = value->find("params");
    // The comparison is with the exact string, so a method of 1 or ["Runtime.bindingCalled"] falls
    // through to the dump. params must be an object before its members are looked up; an array
    // such as ["b","x"] also falls through.
    if (method != value->end() && *method == "Runtime.bindingCalled" && params != value->end() &&
        params->is_object()) {
      auto name = params->find("name");
      auto payload = params->find("payload");
      // Both members have to be strings. If either is missing or of another type, the message
      // counts as an ordinary value and its whole tree is dumped, including the member that was
      // text.
      if (name != params->end() && name->is_string() && payload != params->end() && payload->is_string()) {
        // The strings are taken with their JSON escapes already resolved, but the payload is not
        // parsed any further. That is why "{oops" is a good payload.
        return "binding " + name->get<std::string>() + " | " + payload->get<std::string>();
      }
    }
  }
  return "value " + json::dump(*value);
}

// Puts the reader's outcome into the same words as from_tree: "skipped" when the reader returns
// false, otherwise the binding call or the dumped value.
std::string from_reader(const std::string& text) {
  ReadOutcome out;
  if (!read_devtools_message(text, out)) return "skipped";
  if (out.binding) {
    // A binding call must leave the value null, since no tree is to be built for it. No row of the
    // table expects this string, so an outcome that carries both fails its case.
    if (!out.value.is_null()) return "binding with a value";
    return "binding " + out.binding->name + " | " + out.binding->payload;
  }
  return "value " + json::dump(out.value);
}

// Gives depth empty arrays inside one another: nested(3) is "[[[]]]". The depth must not be
// negative, because it is converted to an unsigned length.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(DevToolsMessage, ReadsAsTheTreeWould) {
  struct Case {
    const char* what;
    std::string text;
    // One of three forms: "skipped", "binding NAME | PAYLOAD", or "value " followed by the compact
    // dump.
    std::string expected;
  };
  const std::string frame = R"({\"method\":\"WebcastChatMessage\",\"payload\":{\"content\":\"a \\\"quote\\\" \\u00e9\"}})";
  // With repeated members the last one counts, and it replaces the earlier one entirely: a second
  // params without a payload leaves no binding call. For the nesting rows the message object and
  // params are two levels, so nested(125) makes 127 in all and is read, while nested(126) makes
  // 128 and is refused. Faults in members that a binding call does not use, such as bad UTF-8 in
  // "x" or 1e999 in "n", still refuse the whole message.
  const Case cases[] = {
      {"live message", R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":")" + frame +
                           R"(","executionContextId":3}})",
       R"(binding b | {"method":"WebcastChatMessage","payload":{"content":"a \"quote\" \u00e9"}})"},
      {"members in any order", R"({"params":{"payload":"p","name":"b"},"method":"Runtime.bindingCalled"})",
       "binding b | p"},
      {"escaped key and method", R"({"meth\u006fd":"Runtime.binding\u0043alled","params":{"na\u006de":"b","payload":"\ud83d\ude00"}})",
       "binding b | \xF0\x9F\x98\x80"},
      {"foreign binding", R"({"method":"Runtime.bindingCalled","params":{"name":"other","payload":"x"}})",
       "binding other | x"},
      {"payload not text", R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":{"a":1}}})",
       R"(value {"method":"Runtime.bindingCalled","params":{"name":"b","payload":{"a":1}}})"},
      {"name not text", R"({"method":"Runtime.bindingCalled","params":{"name":null,"payload":"x"}})",
       R"(value {"method":"Runtime.bindingCalled","params":{"name":null,"payload":"x"}})"},
      {"no params", R"({"method":"Runtime.bindingCalled"})", R"(value {"method":"Runtime.bindingCalled"})"},
      {"params not an object", R"({"method":"Runtime.bindingCalled","params":["b","x"]})",
       R"(value {"method":"Runtime.bindingCalled","params":["b","x"]})"},
      {"a later method wins", R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":"x"},"method":"Page.other"})",
       R"(value {"method":"Page.other","params":{"name":"b","payload":"x"}})"},
      {"a later binding method wins", R"({"method":1,"method":"Runtime.bindingCalled","params":{"name":"b","payload":"x"}})",
       "binding b | x"},
      {"a later params replaces the whole", R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":"x"},"params":{"name":"b"}})",
       R"(value {"method":"Runtime.bindingCalled","params":{"name":"b"}})"},
      {"a later payload wins", R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":"x","payload":"y"}})",
       "binding b | y"},
      {"a later non-text payload wins", R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":"x","payload":2}})",
       R"(value {"method":"Runtime.bindingCalled","params":{"name":"b","payload":2}})"},
      {"method not text", R"({"method":["Runtime.bindingCalled"],"params":{"name":"b","payload":"x"}})",
       R"(value {"method":["Runtime.bindingCalled"],"params":{"name":"b","payload":"x"}})"},
      {"reply", R"({"id":4,"result":{"result":{"type":"boolean","value":true}}})",
       R"(value {"id":4,"result":{"result":{"type":"boolean","value":true}}})"},
      {"other event", R"({"method":"Runtime.executionContextsCleared","params":{}})",
       R"(value {"method":"Runtime.executionContextsCleared","params":{}})"},
      {"not an object", R"(["Runtime.bindingCalled"])", R"(value ["Runtime.bindingCalled"])"},
      {"payload that is not JSON stays text", R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":"{oops"}})",
       "binding b | {oops"},
      {"invalid UTF-8 in an ignored member", "{\"method\":\"Runtime.bindingCalled\",\"x\":\"\xC3\x28\",\"params\":{\"name\":\"b\",\"payload\":\"x\"}}",
       "skipped"},
      {"invalid UTF-8 in the payload", "{\"method\":\"Runtime.bindingCalled\",\"params\":{\"name\":\"b\",\"payload\":\"\xFF\"}}",
       "skipped"},
      {"lone surrogate escape", R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":"\udc00"}})", "skipped"},
      {"number out of range", R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":"x","n":1e999}})",
       "skipped"},
      {"trailing text", R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":"x"}} x)", "skipped"},
      {"trailing comma", R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":"x",}})", "skipped"},
      {"cut short", R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":"x")", "skipped"},
      {"white space around", " \n{ \"method\" : \"Runtime.bindingCalled\" , \"params\" : { \"name\" : \"b\" , \"payload\" : \"x\" } }\r\n",
       "binding b | x"},
      {"nesting at the limit", R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":"x","deep":)" +
                                   nested(125) + "}}",
       "binding b | x"},
      {"nesting past the limit", R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":"x","deep":)" +
                                     nested(126) + "}}",
       "skipped"},
      {"empty", "", "skipped"},
  };
  // The EXPECT macros let the loop go on after a mismatch, so one run reports each failing row
  // under its name.
  for (const Case& c : cases) {
    // Checks the expected string against the tree reading first. A failure marked "(the table
    // itself)" means the row is wrong, or the JSON reader has changed, rather than the message
    // reader.
    EXPECT_EQ(from_tree(c.text), c.expected) << c.what << " (the table itself)";
    EXPECT_EQ(from_reader(c.text), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace cv
