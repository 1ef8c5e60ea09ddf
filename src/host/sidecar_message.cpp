/*
 * Turns each report into one JSON object appended to a caller's string, and sorts reports into
 * those a queue may drop and those it must keep. write_message visits the variant with Writer,
 * whose overload for the report opens a Line; that writes the type, then each member as it is
 * called, and the closing brace when it is destroyed. Text goes straight into the output without a
 * Json tree in between, so the order of calls is the order on the wire. The sorting looks only at
 * the report's kind and its unwritten flags.
 */
#include "host/sidecar_message.h"

#include <charconv>

#include "common/json_writer.h"

namespace cv {
namespace {

// Builds one object member by member.
class Line {
 public:
  // Starts the line of `message`, its type first.
  template <typename R>
  Line(std::string& out, const R&) : out_(out) {
    // The type comes first and is always present, which is why key() can put a comma before every
    // later member without checking.
    out_.append("{\"type\":");
    json::write_string(R::kType, out_);
  }
  // The object is complete only once the Line is gone: at the end of the statement for a
  // temporary, at the end of the scope for a named one. Nothing else may be appended to the string
  // before that, except through raw_value.
  ~Line() { out_.push_back('}'); }

  Line& u(std::string_view key, std::uint64_t v) { return number(key, v); }
  Line& i(std::string_view key, std::int64_t v) { return number(key, v); }
  Line& b(std::string_view key, bool v) {
    this->key(key);
    out_.append(v ? "true" : "false");
    return *this;
  }
  Line& s(std::string_view key, std::string_view v) {
    this->key(key);
    json::write_string(v, out_);
    return *this;
  }
  Line& j(std::string_view key, const Json& v) {
    this->key(key);
    json::write(v, out_);
    return *this;
  }
  Line& null(std::string_view key) {
    this->key(key);
    out_.append("null");
    return *this;
  }
  // Keeps the key and writes null when there is no value, whereas s_if leaves the whole member
  // out. Swapping one for the other changes the wire format.
  Line& s_or_null(std::string_view key, const std::optional<std::string>& v) {
    return v ? s(key, *v) : null(key);
  }
  Line& s_if(std::string_view key, const std::optional<std::string>& v) {
    return v ? s(key, *v) : *this;
  }
  // Writes the key and colon only. The caller must then append exactly one JSON value, or the line
  // is malformed.
  std::string& raw_value(std::string_view key) {
    this->key(key);
    return out_;
  }

 private:
  template <typename N>
  Line& number(std::string_view key, N v) {
    this->key(key);
    // The longest values, 18446744073709551615 and -9223372036854775808, take 20 characters each,
    // so to_chars cannot run out of room and `ec` needs no check.
    char buf[24];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, p);
    return *this;
  }
  void key(std::string_view k) {
    out_.push_back(',');
    json::write_string(k, out_);
    out_.push_back(':');
  }
  std::string& out_;
};

// Written by hand because a Line would start with a type, which this nested object does not have.
// `method` and `msg_id` are always written, so each optional member can begin with a comma.
void write_answer(const report::ChatAnswer& a, std::string& out) {
  out.append("{\"method\":");
  json::write_string(a.method, out);
  out.append(a.msg_id ? ",\"msg_id\":true" : ",\"msg_id\":false");
  auto opt = [&](const char* key, const std::optional<std::string>& v) {
    if (!v) return;
    out.push_back(',');
    json::write_string(key, out);
    out.push_back(':');
    json::write_string(*v, out);
  };
  opt("keys", a.keys);
  opt("top", a.top);
  opt("studio", a.studio);
  opt("electron", a.electron);
  opt("room_id", a.room_id);
  out.push_back('}');
}

// std::visit needs an overload for each alternative, so a new report type does not compile until
// it has one here.
struct Writer {
  std::string& out;

  void operator()(const report::Ready& m) {
    Line(out, m).u("version", m.version).u("pid", m.pid).s("build", m.build);
  }
  void operator()(const report::Heartbeat& m) { Line(out, m).u("uptime_secs", m.uptime_secs); }
  void operator()(const report::Pong& m) { Line(out, m).u("id", m.id); }
  void operator()(const report::GameQueryResult& m) {
    Line(out, m).u("id", m.id).j("data", m.data);
  }
  void operator()(const report::ChatSendResult& m) {
    Line line(out, m);
    line.u("id", m.id).b("ok", m.ok).b("broadcast", m.broadcast).s_if("reason", m.reason);
    if (m.status_code) line.i("status_code", *m.status_code);
    // The nested object goes into the same string while `line` is still open, and the outer brace
    // follows on return: ..."broadcast":false,"answer":{"method":"x","msg_id":true}}.
    if (m.answer) write_answer(*m.answer, line.raw_value("answer"));
  }
  void operator()(const report::RelayFireResult& m) {
    Line(out, m).u("id", m.id).b("ok", m.ok).s("reason", m.reason);
  }
  void operator()(const report::RelayProbeResult& m) {
    Line(out, m).u("id", m.id).b("listening", m.listening).s("reason", m.reason);
  }
  void operator()(const report::NativeProbe& m) {
    Line(out, m).u("id", m.id).b("available", m.available).s_or_null("room_id", m.room_id);
  }
  void operator()(const report::ModResult& m) {
    Line line(out, m);
    line.u("id", m.id).b("available", m.available);
    // An absent status is written as null here, while ChatSendResult leaves the member out.
    if (m.status_code) {
      line.i("status_code", *m.status_code);
    } else {
      line.null("status_code");
    }
    line.j("data", m.data);
  }
  void operator()(const report::WebcastData& m) { Line(out, m).u("id", m.id).j("data", m.data); }
  void operator()(const report::AppleMusicResult& m) {
    Line line(out, m);
    line.u("id", m.id).b("ok", m.ok).s("availability", m.availability).s_if("reason", m.reason);
    if (!m.data.is_null()) line.j("data", m.data);
  }
  void operator()(const report::ForwarderStatus& m) {
    Line(out, m).b("connected", m.connected).b("api_ready", m.api_ready).u("queued", m.queued);
  }
  void operator()(const report::EventsForwarded& m) { Line(out, m).u("count", m.count); }
  void operator()(const report::TiktokState& m) {
    Line(out, m)
        .b("connected", m.connected)
        .s_if("studio_version", m.studio_version)
        .s_or_null("username", m.username)
        .s_or_null("room_id", m.room_id);
  }
  void operator()(const report::TiktokLiveness& m) { Line(out, m); }
  void operator()(const report::Event& m) {
    Line line(out, m);
    line.s("channel", m.channel).j("data", m.data);
    if (m.req_id) line.u("req_id", *m.req_id);
  }
  void operator()(const report::TiktokEvent& m) {
    Line(out, m).s("channel", m.channel).j("data", m.data);
  }
  void operator()(const report::CloudVouchRequest& m) {
    Line line(out, m);
    // `id` is written before `op` when present, so it cannot join the chain below.
    if (m.id) line.u("id", *m.id);
    line.s("op", m.op).j("args", m.args);
  }
  void operator()(const report::AtlasReport& m) { Line(out, m).j("report", m.report); }
  void operator()(const report::OverlayListening& m) { Line(out, m).u("port", m.port); }
  // `tally` and `keep` stay off the wire; is_tally and is_stream read the former.
  void operator()(const report::Log& m) { Line(out, m).s("level", m.level).s("message", m.message); }
  void operator()(const report::Error& m) { Line(out, m).s("message", m.message); }
};

}  // namespace

std::string_view message_type(const SidecarMessage& message) {
  return std::visit([](const auto& m) { return std::decay_t<decltype(m)>::kType; }, message);
}

bool is_tally(const SidecarMessage& message) {
  const auto* log = std::get_if<report::Log>(&message);
  return log && log->tally;
}

bool is_stream(const SidecarMessage& message) {
  // Either a request id or `owed` is enough to keep an event out of the stream.
  if (const auto* event = std::get_if<report::Event>(&message)) return !event->req_id && !event->owed;
  if (const auto* log = std::get_if<report::Log>(&message)) return !log->tally;
  return std::holds_alternative<report::TiktokEvent>(message);
}

// Appends without clearing, so what `out` already holds stays in front.
void write_message(const SidecarMessage& message, std::string& out) {
  std::visit(Writer{out}, message);
}

std::string serialize(const SidecarMessage& message) {
  std::string out;
  // Only a starting capacity; longer lines grow the string as usual.
  out.reserve(128);
  write_message(message, out);
  return out;
}

}  // namespace cv
