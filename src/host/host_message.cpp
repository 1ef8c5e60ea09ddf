// Reading one host line. The tag is found while the text is read, so errors
// about it carry a position; the other members are held, unconverted, and
// turned into the command's fields once the line has been read whole.
#include "host/host_message.h"

#include <array>
#include <utility>

#include "common/json_reader.h"
#include "host/typed_reader.h"

namespace cv {
namespace {

using namespace typed;

// A name's position here is the index of its command in HostMessage: LineVisitor stores it as the
// tag, and kReaders and host_message_type look up by it. For example, "ping" stands at 23, as
// cmd::Ping does in the variant. A new command must go at the same place in both lists.
constexpr std::array<std::string_view, 25> kTags = {
    "configure",       "connect",          "disconnect",    "forward_event",
    "set_live",        "emit_cloud",       "resolve_conflict", "ensure_socket_open",
    "streamerbot_ack", "cloud_vouch_result", "set_sr_guard", "overlay_broadcast",
    "game_control",    "game_query",       "chat_send",     "probe_native",
    "relay_configure", "relay_fire",       "relay_probe",   "mod_action",
    "webcast_fetch",   "apple_music",      "atlas_want",    "ping",
    "shutdown"};

// This compares only the two lengths. Swapping two names would still compile, and a line would
// then be read as the wrong command.
static_assert(kTags.size() == std::variant_size_v<HostMessage>);

// Each command's variant name (used in array-length errors) and fields.
template <typename T>
struct Schema;

// The tuple is a function-local static, so it is built on the first call and shared by later ones.
// Name goes into error text only; the wire tag comes from kTags.
#define CV_SCHEMA(Type, Name, ...)                                  \
  template <>                                                       \
  struct Schema<cmd::Type> {                                        \
    static constexpr std::string_view name = Name;                  \
    static const auto& fields() {                                   \
      static const auto f = std::make_tuple(__VA_ARGS__);           \
      return f;                                                     \
    }                                                               \
  };
// The empty tuple type is what makes read_variant pick the read_command_fields overload that takes
// no fields.
#define CV_UNIT_SCHEMA(Type, Name)                                  \
  template <>                                                       \
  struct Schema<cmd::Type> {                                        \
    static constexpr std::string_view name = Name;                  \
    static const auto& fields() {                                   \
      static const std::tuple<> f;                                  \
      return f;                                                     \
    }                                                               \
  };

using namespace cmd;

// The primary Schema template is only declared, so a HostMessage alternative without an entry here
// stops the build in read_variant instead of failing at run time.
CV_SCHEMA(Configure, "Configure", required("config", &Configure::config))
CV_SCHEMA(Connect, "Connect", required("username", &Connect::username))
CV_UNIT_SCHEMA(Disconnect, "Disconnect")
CV_SCHEMA(ForwardEvent, "ForwardEvent", required("event_type", &ForwardEvent::event_type),
          required("data", &ForwardEvent::data))
CV_SCHEMA(SetLive, "SetLive", required("is_live", &SetLive::is_live),
          optional("room_id", &SetLive::room_id))
CV_SCHEMA(EmitCloud, "EmitCloud", required("event", &EmitCloud::event),
          required("data", &EmitCloud::data))
CV_SCHEMA(ResolveConflict, "ResolveConflict", required("action", &ResolveConflict::action))
CV_UNIT_SCHEMA(EnsureSocketOpen, "EnsureSocketOpen")
CV_SCHEMA(StreamerbotAck, "StreamerbotAck", required("req_id", &StreamerbotAck::req_id),
          required("ok", &StreamerbotAck::ok))
CV_SCHEMA(CloudVouchResult, "CloudVouchResult", required("id", &CloudVouchResult::id),
          required("ok", &CloudVouchResult::ok), required("data", &CloudVouchResult::data))
CV_SCHEMA(SetSrGuard, "SetSrGuard", required("enforce", &SetSrGuard::enforce))
CV_SCHEMA(OverlayBroadcast, "OverlayBroadcast", required("method", &OverlayBroadcast::method),
          defaulted("args", &OverlayBroadcast::args))
CV_SCHEMA(GameControl, "GameControl", required("engine", &GameControl::engine),
          required("method", &GameControl::method), required("token", &GameControl::token),
          defaulted("args", &GameControl::args))
CV_SCHEMA(GameQuery, "GameQuery", required("id", &GameQuery::id),
          required("engine", &GameQuery::engine), required("method", &GameQuery::method),
          defaulted("token", &GameQuery::token), defaulted("args", &GameQuery::args))
CV_SCHEMA(ChatSend, "ChatSend", required("id", &ChatSend::id), required("text", &ChatSend::text))
CV_SCHEMA(ProbeNative, "ProbeNative", required("id", &ProbeNative::id))
CV_SCHEMA(RelayConfigure, "RelayConfigure", required("games", &RelayConfigure::games))
CV_SCHEMA(RelayFire, "RelayFire", required("id", &RelayFire::id),
          required("game_id", &RelayFire::game_id), required("effect_id", &RelayFire::effect_id),
          defaulted("param_id", &RelayFire::param_id), defaulted("param", &RelayFire::param))
CV_SCHEMA(RelayProbe, "RelayProbe", required("id", &RelayProbe::id),
          required("game_id", &RelayProbe::game_id))
CV_SCHEMA(ModAction, "ModAction", required("id", &ModAction::id),
          required("path", &ModAction::path), required("fields", &ModAction::fields),
          required("method", &ModAction::method), defaulted("form", &ModAction::form))
CV_SCHEMA(WebcastFetch, "WebcastFetch", required("id", &WebcastFetch::id),
          required("kind", &WebcastFetch::kind), defaulted("rank_type", &WebcastFetch::rank_type))
CV_SCHEMA(AppleMusic, "AppleMusic", required("id", &AppleMusic::id),
          required("op", &AppleMusic::op), defaulted("adam_id", &AppleMusic::adam_id),
          defaulted("action", &AppleMusic::action))
CV_SCHEMA(AtlasWant, "AtlasWant", defaulted("upload", &AtlasWant::upload),
          defaulted("refresh", &AtlasWant::refresh), defaulted("pause", &AtlasWant::pause))
CV_SCHEMA(Ping, "Ping", required("id", &Ping::id))
CV_UNIT_SCHEMA(Shutdown, "Shutdown")

#undef CV_SCHEMA
#undef CV_UNIT_SCHEMA

template <typename... M>
Error read_command_fields(Json& held, auto& out, std::string_view variant,
                          const std::tuple<M...>& fields) {
  // Handed over as a callable, so the text need not be built for a line that reads well. The count
  // is the number of schema fields, 4 for GameControl.
  auto expectation = [variant] {
    return with_elements(std::string("struct variant HostMessage::") + std::string(variant), sizeof...(M));
  };
  return read_fields(held, out, expectation, fields);
}

// Commands without fields ignore whatever members came with them; in the
// array form nothing may follow the tag.
Error read_command_fields(Json& held, auto&, std::string_view, const std::tuple<>&) {
  // The tag has already been taken out of `held`, so its size counts only what followed.
  // ["disconnect",1] leaves one element and is refused with length 1, while
  // {"type":"disconnect","x":1} passes.
  if (held.is_array() && !held.empty()) {
    return invalid_length(held.size(), elements_in_sequence(0));
  }
  return {};
}

// Instantiated once per alternative, so that each index has a plain function with the same
// signature, which a table can hold.
template <std::size_t I>
HostParse read_variant(Json& held) {
  using T = std::variant_alternative_t<I, HostMessage>;
  T command{};
  // An Error that tests true means success, so `!err` is the failing branch.
  if (auto err = read_command_fields(held, command, Schema<T>::name, Schema<T>::fields()); !err) {
    return {std::nullopt, err.error()};
  }
  // Construction by index keeps the result tied to the tag's position rather than to the type.
  return {HostMessage(std::in_place_index<I>, std::move(command)), {}};
}

template <std::size_t... I>
constexpr auto make_readers(std::index_sequence<I...>) {
  return std::array<HostParse (*)(Json&), sizeof...(I)>{&read_variant<I>...};
}

constexpr auto kReaders = make_readers(std::make_index_sequence<kTags.size()>{});

// Built on the first unknown tag and kept afterwards. The names appear in kTags order, each in
// backquotes.
const std::string& unknown_variant_list() {
  static const std::string list = [] {
    std::string s = "one of ";
    for (std::size_t i = 0; i < kTags.size(); ++i) {
      if (i) s += ", ";
      s += "`";
      s += kTags[i];
      s += "`";
    }
    return s;
  }();
  return list;
}

// Collects the members of one line, picking out the tag as it goes.
class LineVisitor final : public json::TopVisitor {
 public:
  // Only a repeated `type` is refused here. Other repeated keys go through to on_member, which
  // keeps them all for the field reader.
  bool on_key(json::Reader& reader, const std::string& key) override {
    if (key == "type" && tag_ >= 0) return reader.fail_here("duplicate field `type`");
    return true;
  }

  bool on_member(json::Reader& reader, std::string key, Json value) override {
    if (key == "type") return take_tag(reader, value);
    // The cast reaches the vector beneath the ordered object type, because that type's own emplace
    // looks for an equal key first and would drop a repeated one. Appending directly keeps
    // duplicates and the order of the line.
    static_cast<std::vector<std::pair<const std::string, Json>>&>(
        held_.get_ref<Json::object_t&>())
        .emplace_back(std::move(key), std::move(value));
    return true;
  }

  bool on_element(json::Reader& reader, Json value) override {
    // In the array form the first element is the tag. It is never stored, so `held_` is still
    // empty when the second element arrives; the flag, not the size, tells the two apart.
    if (!started_array_) {
      started_array_ = true;
      held_ = Json::array();
      return take_tag(reader, value);
    }
    held_.get_ref<Json::array_t&>().push_back(std::move(value));
    return true;
  }

  bool on_end(json::Reader& reader) override {
    // Catches {} and [] as well as objects without a tag. After a successful read the tag is
    // therefore a valid index into kReaders.
    if (tag_ < 0) return reader.fail_here("missing field `type`");
    return true;
  }

  int tag() const { return tag_; }
  Json& held() { return held_; }

 private:
  // The tag is set only on an exact, case-sensitive match. On failure it stays at -1 and the
  // reader holds the error with its position.
  bool take_tag(json::Reader& reader, const Json& value) {
    if (!value.is_string()) {
      return reader.fail_here(invalid_type(value, "variant identifier").error());
    }
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < kTags.size(); ++i) {
      if (kTags[i] == text) {
        tag_ = static_cast<int>(i);
        return true;
      }
    }
    return reader.fail_here("unknown variant `" + text + "`, expected " + unknown_variant_list());
  }

  // Starts as an empty object, not null, so {"type":"ping"} reaches the field reader as an object
  // that lacks `id`.
  Json held_ = Json::object();
  bool started_array_ = false;
  int tag_ = -1;
};

}  // namespace

// The whole line is checked before any field is converted, so text after the closing bracket is
// reported ahead of a wrong or absent field.
HostParse deserialize_host_message(std::string_view line) {
  json::Reader reader(line, json::Duplicates::Keep);
  LineVisitor visitor;
  Json scalar;
  bool is_container = false;
  // A visitor method that returns false has left its message in the reader, so one exit serves
  // both syntax errors and tag errors.
  if (!reader.read_top(visitor, scalar, is_container)) {
    return {std::nullopt, reader.error().text()};
  }
  // A bare value such as 5 sets no tag, so it has to be turned away before the tag, still -1, is
  // used as an index.
  if (!is_container) {
    reader.fail_here(invalid_type(scalar, "internally tagged enum HostMessage").error());
    return {std::nullopt, reader.error().text()};
  }
  if (!reader.expect_end()) return {std::nullopt, reader.error().text()};
  return kReaders[static_cast<std::size_t>(visitor.tag())](visitor.held());
}

// The bound check also covers std::variant_npos, the index of a variant without a value, which
// yields "?".
std::string_view host_message_type(std::size_t index) { return index < kTags.size() ? kTags[index] : "?"; }

}  // namespace cv
