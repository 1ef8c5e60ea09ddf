// Reading one DevTools message. Live messages are binding calls whose payload
// is itself a JSON text: those are read without a tree around them, their
// payload unescaped once into a string the connector parses, while every
// other message becomes a tree as before. Both accept exactly what the
// strict reader accepts.
#include <string_view>

#include "common/json_reader.h"
#include "studio/devtools.h"

namespace cv {

namespace {

constexpr std::string_view kBindingCalled = "Runtime.bindingCalled";

// A text member read into `out` when it is text; any other value is read
// through and leaves `is_text` false. A later member of the same key wins,
// as in a tree.
bool read_text_member(json::Reader& reader, std::string& out, bool& is_text) {
  out.clear();
  is_text = reader.peek() == '"';
  if (is_text) return reader.read_string(out);
  Json ignored;
  return reader.read_value(ignored);
}

class ParamsReader final : public json::MemberReader {
 public:
  explicit ParamsReader(BindingCall& call) : call_(call) {}
  bool on_member(json::Reader& reader, std::string& key) override {
    if (key == "name") return read_text_member(reader, call_.name, name_is_text);
    if (key == "payload") return read_text_member(reader, call_.payload, payload_is_text);
    Json ignored;
    return reader.read_value(ignored);
  }
  bool name_is_text = false;
  bool payload_is_text = false;

 private:
  BindingCall& call_;
};

class EnvelopeReader final : public json::MemberReader {
 public:
  bool on_member(json::Reader& reader, std::string& key) override {
    if (key == "method") {
      bool is_text = false;
      if (!read_text_member(reader, method_, is_text)) return false;
      binding_method = is_text && method_ == kBindingCalled;
      return true;
    }
    if (key == "params") {
      // Each "params" replaces the one before it whole.
      params_ok = false;
      if (reader.peek() != '{') {
        Json ignored;
        return reader.read_value(ignored);
      }
      ParamsReader params(call);
      if (!reader.read_members(params)) return false;
      params_ok = params.name_is_text && params.payload_is_text;
      return true;
    }
    Json ignored;
    return reader.read_value(ignored);
  }

  bool binding_method = false;
  bool params_ok = false;
  BindingCall call;

 private:
  std::string method_;
};

}  // namespace

bool read_devtools_message(std::string_view text, ReadOutcome& out) {
  out.kind = ReadOutcome::Kind::Value;
  out.binding.reset();
  json::Reader reader(text);
  if (reader.peek() == '{') {
    EnvelopeReader envelope;
    if (!reader.read_members(envelope) || !reader.expect_end()) return false;
    if (envelope.binding_method && envelope.params_ok) {
      out.value = Json();
      out.binding = std::move(envelope.call);
      return true;
    }
  }
  auto value = json::parse(text);
  if (!value) return false;
  out.value = std::move(*value);
  return true;
}

}  // namespace cv
