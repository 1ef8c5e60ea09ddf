/*
 * Checks how an event is prepared for the cloud: the websocket address, the hex-coded secret, the
 * signed payload and the frame around it, then the queue cap and retry waits. The free functions
 * signed_payload, hmac_sha256_hex and signed_event_frame are pinned to literal text, known digests
 * and the general encoder. EventSigner, which does the same work with one keyed state, is then
 * held to their output byte for byte.
 */
#include <gtest/gtest.h>

#include "cloud/cloud_packet.h"
#include "cloud/event_queue.h"
#include "cloud/forwarder.h"
#include "cloud/signed_event.h"
#include "common/json_reader.h"

namespace cv::cloud {
namespace {

// Dereferences the result unchecked, so the text must be valid JSON.
Json parse_json(std::string_view text) { return *json::parse(text); }

TEST(CloudUrl, EndpointFromTheConfiguredAddress) {
  // Lower-case https and http turn into wss and ws; any other start, even upper-case HTTPS or no
  // scheme, stays as it is. Slashes are trimmed from the address's end and both ends of the path,
  // then one is put on each side of the path, which is why an empty path leaves two in a row.
  const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
      {"https://cloud.example/", "/api/ws", "wss://cloud.example/api/ws/?EIO=4&transport=websocket"},
      {"https://cloud.example:8443///", "api/ws/", "wss://cloud.example:8443/api/ws/?EIO=4&transport=websocket"},
      {"http://127.0.0.1:3000", "//api/ws//", "ws://127.0.0.1:3000/api/ws/?EIO=4&transport=websocket"},
      {"wss://cloud.example/", "/api/ws", "wss://cloud.example/api/ws/?EIO=4&transport=websocket"},
      {"ws://cloud.example/base/", "/api/ws", "ws://cloud.example/base/api/ws/?EIO=4&transport=websocket"},
      {"HTTPS://cloud.example", "/api/ws", "HTTPS://cloud.example/api/ws/?EIO=4&transport=websocket"},
      {"cloud.example/", "/api/ws", "cloud.example/api/ws/?EIO=4&transport=websocket"},
      {"https://cloud.example", "", "wss://cloud.example//?EIO=4&transport=websocket"},
  };
  for (const auto& [address, path, url] : cases) EXPECT_EQ(endpoint_url(address, path), url) << address;
}

TEST(SessionSecret, DecodesEitherCaseAndNamesOnlyThePositionOfABadDigit) {
  std::string error;
  EXPECT_EQ(decode_secret("aB0f", &error), std::string("\xab\x0f", 2));
  EXPECT_EQ(decode_secret("", &error), std::string());
  // Positions count characters from zero, not byte pairs: in "a1bZ" the bad digit is the second
  // half of the second byte, reported as 3.
  const std::vector<std::pair<const char*, const char*>> bad = {
      {"abc", "Odd number of digits"},
      {"zz", "Invalid character at position 0"},
      {"a1x2", "Invalid character at position 2"},
      {"a1bZ", "Invalid character at position 3"},
      {"ab c", "Invalid character at position 2"},
  };
  for (const auto& [hex, text] : bad) {
    // Cleared so that a message left by the previous case cannot satisfy the comparison.
    error.clear();
    EXPECT_FALSE(decode_secret(hex, &error).has_value()) << hex;
    EXPECT_EQ(error, text) << hex;
  }
}

TEST(SignedEvent, PayloadKeepsTheDataAsReceivedAndTheFrameCarriesItUnchanged) {
  // Keys out of alphabetical order would expose sorting, and 18446744073709551615, the largest
  // unsigned 64-bit value, would expose a trip through a double.
  const Json data = parse_json(R"({"z":1,"a":[1.5,"\u00e9\n"],"nested":{"b":null,"a":false},"big":18446744073709551615})");
  const std::string payload = signed_payload("srv \"1\"", "me", "gift", data);
  EXPECT_EQ(payload,
            R"({"serverId":"srv \"1\"","username":"me","type":"gift","data":{"z":1,"a":[1.5,"é\n"],)"
            R"("nested":{"b":null,"a":false},"big":18446744073709551615}})");
  // Empty and false-like data must still be written out, not dropped or replaced.
  for (const char* other : {"null", "false", "0", "{}", "[]", "\"\""}) {
    EXPECT_EQ(signed_payload("s", "u", "t", parse_json(other)),
              std::string(R"({"serverId":"s","username":"u","type":"t","data":)") + other + "}");
  }

  // The frame is the emit of the object with the two keys added: the same
  // bytes the general encoder gives, with the payload's bytes inside it.
  const std::string signature(64, 'a');
  const std::string frame = signed_event_frame(payload, signature, "0f1e2d3c-0000-4000-8000-000000000000");
  Json object = *json::parse(payload);
  object["signature"] = signature;
  object["eventId"] = "0f1e2d3c-0000-4000-8000-000000000000";
  EXPECT_EQ(frame, emit_frame("desktop:event", object));
  // The payload's closing brace is left out of the search because the two added keys follow its
  // last member inside the same object.
  EXPECT_NE(frame.find(payload.substr(0, payload.size() - 1)), std::string::npos);
}

TEST(SignedEvent, HmacSha256KnownAnswers) {
  // RFC 4231 test case 2, and an empty key.
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hmac_sha256_hex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(SignedEvent, SignerWritesTheFrameOfTheReferencePiecesEventAfterEvent) {
  struct Case {
    const char* type;
    const char* data;
    const char* id;
  };
  // One signer signs every case in turn, so each frame also shows that the
  // one before left no trace in the keyed state.
  const std::vector<Case> cases = {
      {"gift", R"({"z":1,"a":[1.5,"\u00e9\n"],"nested":{"b":null}})", "0f1e2d3c-0000-4000-8000-000000000000"},
      {"chat", "null", "id-1"},
      {"like", "{}", ""},
      {"a \"quoted\" type", R"("text")", "id \"2\""},
      {"gift", R"({"z":1,"a":[1.5,"\u00e9\n"],"nested":{"b":null}})", "0f1e2d3c-0000-4000-8000-000000000000"},
  };
  // The first key holds a zero byte, hence the explicit length; the 100-byte key exceeds SHA-256's
  // 64-byte block, so HMAC hashes it down first.
  const std::vector<std::string> keys = {std::string("\xab\x12\x00\xff", 4), "", std::string(100, 'k')};
  for (const auto& key : keys) {
    EventSigner signer(key, "srv \"1\"", "me");
    for (const auto& c : cases) {
      const Json data = parse_json(c.data);
      const std::string payload = signed_payload("srv \"1\"", "me", c.type, data);
      EXPECT_EQ(signer.frame(c.type, data, c.id), signed_event_frame(payload, hmac_sha256_hex(key, payload), c.id))
          << c.type << " " << key.size();
      // Signing the bare payload between two frames also shows that the two calls can be mixed on
      // one signer.
      EXPECT_EQ(signer.hmac_hex(payload), hmac_sha256_hex(key, payload));
    }
  }
  // A published answer checked on the signer itself, so it does not rest on agreement with the
  // free function alone.
  EventSigner jefe("Jefe", "s", "u");
  EXPECT_EQ(jefe.hmac_hex("what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(ForwarderQueue, KeepsTheNewestUpToItsCap) {
  BoundedQueue<int> queue(kForwarderQueueCap);
  // One push more than the cap of 300: the 1 is dropped and 2 to 301 remain in order.
  for (int i = 1; i <= 301; ++i) queue.push(i);
  EXPECT_EQ(queue.size(), 300u);
  auto items = queue.take_all();
  EXPECT_EQ(items.front(), 2);
  EXPECT_EQ(items.back(), 301);
  EXPECT_TRUE(queue.empty());
}

TEST(ForwarderBackoff, DoublesToItsCap) {
  using std::chrono::milliseconds;
  std::vector<long> waits;
  ForwarderTiming timing;
  // Each wait is recorded before it is advanced, so the list starts with first_backoff; 8000 would
  // double to 16000 and is held at 10000.
  for (auto wait = timing.first_backoff; waits.size() < 7; wait = next_backoff(wait, timing.max_backoff)) {
    waits.push_back(wait.count());
  }
  EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 8000, 10000, 10000, 10000}));
  waits.clear();
  // A reconfigure starts lower but follows the same doubling rule.
  for (auto wait = timing.reconfigure_backoff; waits.size() < 4; wait = next_backoff(wait, timing.max_backoff)) {
    waits.push_back(wait.count());
  }
  EXPECT_EQ(waits, (std::vector<long>{250, 500, 1000, 2000}));
}

}  // namespace
}  // namespace cv::cloud
