/*
 * Turns packets into wire text plus attachments and back. Outbound, encode() swaps binary nodes
 * for numbered placeholders through deconstruct(), while the two write_event functions append the
 * text of a plain event without building a Packet. Inbound, Decoder::feed_text() runs
 * parse_packet() and either finishes at once or parks the packet in pending_; feed_binary() then
 * collects buffers until the announced count is reached, and reconstruct() puts them back. Text
 * and binary messages must therefore arrive in order, and a finished packet waits in ready_ for
 * take().
 */
#include "socketio/socketio/packet.h"

#include <array>

#include "common/json_reader.h"
#include "common/json_writer.h"

namespace cv::sio {
namespace {

constexpr std::array<std::string_view, 6> kReserved = {"connect", "connect_error", "disconnect",
                                                        "disconnecting", "newListener", "removeListener"};

bool fail_with(std::string* error, std::string_view message) {
  if (error) *error = message;
  return false;
}

// Reads digits from `i` on and leaves `i` at the first character that is not one. No digit at all
// counts as failure, so a binary packet "5-[...]" without a count is refused.
bool read_number(std::string_view text, std::size_t& i, std::uint64_t& out) {
  std::size_t start = i;
  out = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. With out =
    // 1844674407370955161 a next digit 5 passes and gives exactly UINT64_MAX; for 6 the bound
    // drops to 1844674407370955160 and the number is refused.
    if (out > (UINT64_MAX - digit) / 10) return false;
    out = out * 10 + digit;
    ++i;
  }
  return i > start;
}

bool valid_payload(PacketType type, const Json& data) {
  switch (type) {
    case PacketType::Connect:
      return true;  // the auth payload: the namespace judges it
    case PacketType::Disconnect:
      return false;  // carries no payload at all
    case PacketType::ConnectError:
      return data.is_object() || data.is_string();
    case PacketType::Event:
    case PacketType::BinaryEvent:
      // The order of the tests matters: data[0] needs a non-empty array, and get_ref needs a
      // string. Socket::on_event() indexes data[0] without a check of its own and leans on this
      // rule.
      return data.is_array() && !data.empty() &&
             (data[0].is_number() || (data[0].is_string() && !is_reserved_event(data[0].get_ref<const std::string&>())));
    case PacketType::Ack:
    case PacketType::BinaryAck:
      return data.is_array();
  }
  return false;
}

bool has_binary(const Json& v) {
  if (v.is_binary()) return true;
  if (v.is_array() || v.is_object()) {
    for (const auto& child : v) {
      if (has_binary(child)) return true;
    }
  }
  return false;
}

// Copies the tree depth first and appends the bytes of each binary node to `out`. For ["e", A,
// {"x": B}] with binary A and B, A becomes num 0 and B num 1.
Json deconstruct(const Json& v, std::vector<std::string>& out) {
  if (v.is_binary()) {
    Json placeholder = Json::object();
    placeholder["_placeholder"] = true;
    // Taken before the push, so the number equals the index the bytes are about to get.
    placeholder["num"] = out.size();
    out.push_back(binary_bytes(v));
    return placeholder;
  }
  if (v.is_array()) {
    Json a = Json::array();
    for (const auto& child : v) a.push_back(deconstruct(child, out));
    return a;
  }
  if (v.is_object()) {
    Json o = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = deconstruct(it.value(), out);
    return o;
  }
  return v;
}

}  // namespace

bool is_reserved_event(std::string_view name) {
  for (auto r : kReserved) {
    if (r == name) return true;
  }
  return false;
}

// Consumes the text left to right with `i` as cursor. "51-/chat,7[...]" gives type 5, one
// attachment, namespace "/chat", id 7, and the rest goes to the JSON parser. Placeholders stay in
// the data; the caller has to run reconstruct().
std::optional<Packet> parse_packet(std::string_view text, std::size_t& attachments, std::string* error) {
  attachments = 0;
  // This range check is what makes the cast to PacketType below land on a declared enumerator.
  if (text.empty() || text[0] < '0' || text[0] > '6') {
    fail_with(error, "unknown packet type");
    return std::nullopt;
  }
  Packet p;
  p.type = static_cast<PacketType>(text[0] - '0');
  std::size_t i = 1;
  if (p.type == PacketType::BinaryEvent || p.type == PacketType::BinaryAck) {
    std::uint64_t n = 0;
    // The count must be followed by a dash, and the length is tested before text[i] is read. The
    // limit is checked here, before the decoder starts to collect buffers.
    if (!read_number(text, i, n) || i >= text.size() || text[i] != '-' || n > kMaxAttachments) {
      fail_with(error, "illegal attachments");
      return std::nullopt;
    }
    attachments = static_cast<std::size_t>(n);
    ++i;
  }
  if (i < text.size() && text[i] == '/') {
    auto comma = text.find(',', i);
    if (comma == std::string_view::npos) {
      // Without a comma the rest of the text is the namespace: "0/chat" is a connect with no
      // payload, while "2/chat" goes on to fail for want of one.
      p.nsp = std::string(text.substr(i));
      i = text.size();
    } else {
      p.nsp = std::string(text.substr(i, comma - i));
      i = comma + 1;
    }
  }
  if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    std::uint64_t id = 0;
    if (!read_number(text, i, id)) {
      fail_with(error, "invalid id");
      return std::nullopt;
    }
    p.id = id;
  }
  if (i < text.size()) {
    auto data = json::parse(text.substr(i));
    if (!data && p.type == PacketType::Connect) {
      // Auth that is not JSON is still an attempt to connect, to be refused
      // by the namespace like any other bad credentials, not a broken stream.
      data = Json(std::string(text.substr(i)));
    }
    if (!data || !valid_payload(p.type, *data)) {
      fail_with(error, "invalid payload");
      return std::nullopt;
    }
    p.data = std::move(*data);
  } else if (p.type != PacketType::Connect && p.type != PacketType::Disconnect) {
    // valid_payload() sees just payloads that are present, so a missing one is judged here. A bare
    // Connect or Disconnect passes with null data.
    fail_with(error, "invalid payload");
    return std::nullopt;
  }
  return p;
}

// Works in place, so a false return can leave part of the tree already replaced. An object whose
// "_placeholder" is absent or not boolean true is walked like any other.
bool reconstruct(Json& data, std::vector<std::string>& attachments) {
  if (data.is_object()) {
    auto it = data.find("_placeholder");
    if (it != data.end() && it->is_boolean() && it->get<bool>()) {
      auto num = data.find("num");
      if (num == data.end() || !num->is_number_integer()) return false;
      auto n = num->get<std::int64_t>();
      if (n < 0 || static_cast<std::uint64_t>(n) >= attachments.size()) return false;
      // Assigning to `data` destroys the object that `it` and `num` point into, so the index was
      // copied to `n` first.
      data = binary_value(attachments[static_cast<std::size_t>(n)]);
      return true;
    }
    for (auto& [key, child] : data.items()) {
      (void)key;
      if (!reconstruct(child, attachments)) return false;
    }
  } else if (data.is_array()) {
    for (auto& child : data) {
      if (!reconstruct(child, attachments)) return false;
    }
  }
  return true;
}

Encoded encode(const Packet& packet) {
  Encoded out;
  PacketType type = packet.type;
  const Json* data = &packet.data;
  Json replaced;
  // The swap is made on a copy, as the caller's packet is const. `replaced` is declared outside
  // this block because `data` points to it until the text is written.
  if (has_binary(packet.data)) {
    replaced = deconstruct(packet.data, out.attachments);
    data = &replaced;
    if (type == PacketType::Event) type = PacketType::BinaryEvent;
    if (type == PacketType::Ack) type = PacketType::BinaryAck;
  }
  out.text.push_back(static_cast<char>('0' + static_cast<int>(type)));
  // Tests the adjusted type: an Event in "/chat" with id 7 and one binary node starts
  // "51-/chat,7". A packet that came in as a binary type but holds no binary nodes is written with
  // count 0.
  if (type == PacketType::BinaryEvent || type == PacketType::BinaryAck) {
    out.text.append(std::to_string(out.attachments.size()));
    out.text.push_back('-');
  }
  if (packet.nsp != "/") {
    out.text.append(packet.nsp);
    out.text.push_back(',');
  }
  if (packet.id) out.text.append(std::to_string(*packet.id));
  // Null data adds nothing, so a Disconnect for "/" is the single character "1".
  if (!data->is_null()) json::write(*data, out.text);
  return out;
}

namespace {

// An event packet's text up to its first argument.
void put_event_head(std::string_view nsp, std::string_view event, std::string& out) {
  out.push_back(static_cast<char>('0' + static_cast<int>(PacketType::Event)));
  if (nsp != "/") {
    out.append(nsp);
    out.push_back(',');
  }
  out.push_back('[');
  json::write_string(event, out);
}

}  // namespace

void write_event_text(std::string_view nsp, std::string_view event, std::string_view argument, std::string& out) {
  // The fixed characters are at most seven: type, namespace comma, bracket, two quotes, argument
  // comma and closing bracket. Escapes in the event name can still make the string grow further.
  out.reserve(out.size() + nsp.size() + event.size() + argument.size() + 8);
  // For "/chat", "e" and the argument 1 the whole text becomes 2/chat,["e",1].
  put_event_head(nsp, event, out);
  out.push_back(',');
  out.append(argument);
  out.push_back(']');
}

bool write_event_values(std::string_view nsp, std::string_view event, const Json& args, std::string& out) {
  // Checked before the first append, which is how `out` stays untouched on false.
  if (has_binary(args)) return false;
  put_event_head(nsp, event, out);
  // As the packet takes them: the elements of an array, the values of an
  // object, a lone value itself.
  for (const Json& a : args) {
    out.push_back(',');
    json::write(a, out);
  }
  out.push_back(']');
  return true;
}

Json binary_value(std::string_view bytes) {
  return Json::binary(Json::binary_t::container_type(bytes.begin(), bytes.end()));
}

std::string binary_bytes(const Json& value) {
  if (!value.is_binary()) return {};
  const auto& b = value.get_binary();
  return std::string(b.begin(), b.end());
}

// Drops the half-built packet and its buffers, so the next text is taken as the start of a new
// packet. expected_ may keep its old value, as it is set again whenever pending_ is.
Decoder::Status Decoder::fail(std::string message) {
  error_ = std::move(message);
  pending_.reset();
  buffers_.clear();
  return Status::Error;
}

Decoder::Status Decoder::feed_text(std::string_view text) {
  if (pending_) return fail("got plaintext data when reconstructing a packet");
  std::size_t attachments = 0;
  std::string error;
  auto packet = parse_packet(text, attachments, &error);
  if (!packet) return fail(error);
  if (attachments == 0) {
    if (packet->type == PacketType::BinaryEvent || packet->type == PacketType::BinaryAck) {
      std::vector<std::string> none;
      // With an empty list any placeholder fails its index check, so a binary type announcing 0
      // attachments passes only if it refers to none.
      if (!reconstruct(packet->data, none)) return fail("illegal attachments");
    }
    ready_ = std::move(*packet);
    return Status::Ready;
  }
  pending_ = std::move(packet);
  expected_ = attachments;
  buffers_.clear();
  return Status::Incomplete;
}

Decoder::Status Decoder::feed_binary(std::string bytes) {
  if (!pending_) return fail("got binary data when not reconstructing a packet");
  buffers_.push_back(std::move(bytes));
  // expected_ is at least 1 here, since feed_text() finishes packets without attachments itself.
  // With "52-" the first buffer returns Incomplete and the second goes on.
  if (buffers_.size() < expected_) return Status::Incomplete;
  Packet p = std::move(*pending_);
  // Moving the value out leaves the optional engaged; without this reset the next text would be
  // refused as an interruption.
  pending_.reset();
  if (!reconstruct(p.data, buffers_)) return fail("illegal attachments");
  buffers_.clear();
  ready_ = std::move(p);
  return Status::Ready;
}

}  // namespace cv::sio
