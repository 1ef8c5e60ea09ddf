/*
 * Drives the snapshot store against real folders on disk: where its files go, what bytes a save
 * writes, when a load accepts a file, what a clear removes, and what a killed writer leaves
 * behind. Each test that touches the disk first makes a TempStateDir, then steers the store
 * through the settings and paths that object hands out. Files get there by a save or as raw text.
 * Results are judged by the returned value, the exact file contents and the extra files left in
 * the folder. The marker file ties calls together: once it exists, a payload without a signature
 * is refused.
 */
#include "store/store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <thread>

#include "../games/temp_state_dir.h"
#include "common/json_writer.h"

namespace cv {
namespace {

namespace fs = std::filesystem;
using testing_support::count_files_with_prefix;
using testing_support::read_text;
using testing_support::TempStateDir;
using testing_support::write_text;

// Every test of this program runs with the store pointed at a scratch folder,
// so a test that forgets its own folder cannot touch the real home folder.
class ScratchStateFolder : public ::testing::Environment {
 public:
  // The folder is made here and not in a constructor, because the environment object itself is
  // created during static initialisation, before the test run has begun.
  void SetUp() override { folder_.emplace(); }
  void TearDown() override { folder_.reset(); }

 private:
  std::optional<TempStateDir> folder_;
};
// GoogleTest takes ownership of the pointer and deletes it. The variable exists so that the
// registration runs before main, ahead of the first test.
[[maybe_unused]] auto* const kScratchStateFolder = ::testing::AddGlobalTestEnvironment(new ScratchStateFolder);

// Key bytes 0x00..0x20; the tags below were computed independently.
constexpr const char* kTestKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
// Tag of the two-character payload {} under the test key.
constexpr const char* kEmptyObjectTag = "a98056edec359015bfc4cc25e654c7af6c04da1fb69e2c505c9943a112d22078";
// Tag of the payload that an empty Snapshot serialises to, under the same test key.
constexpr const char* kEmptyBoardsTag = "f4fc25ebd42113fe6d126ecf7cdfe66390c383cdff767a33e0c501472b93b525";

// The quotes in the name force escaping inside the payload, and the envelope then escapes them a
// second time, so round trips cover both levels. Only the win count varies between callers.
Snapshot one_champion(std::uint64_t wins) {
  Snapshot s;
  s.boards.push_back({"p", {Champion{"u", "Name \"q\"", std::nullopt, wins, 5}}});
  return s;
}

// The payload goes in as a text, not as a nested object, so parsing the envelope gives back
// exactly the characters that were signed.
std::string envelope(const std::string& payload, const std::string& tag) {
  Json e = Json::object();
  e["payload"] = payload;
  e["tag"] = tag;
  return json::dump(e);
}

TEST(StoreFolder, FollowsAppdataThenHome) {
  TempStateDir guard;
  struct Case {
    std::optional<std::string> appdata, home;
    std::optional<std::string> expected;
  };
  // The first setting wins when it is non-empty and valid UTF-8. Otherwise the home folder is
  // tried with an extra .corvantis level, under the same conditions, and with neither there is no
  // folder at all.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt},
      {"", "/h", "/h/.corvantis/Corvantis/sidecar-state"},
      {std::nullopt, "/h", "/h/.corvantis/Corvantis/sidecar-state"},
      {"/a", "/h", "/a/Corvantis/sidecar-state"},
      {"/a\xff", "/h", "/h/.corvantis/Corvantis/sidecar-state"},  // not UTF-8: absent
      {"/a\xff", "\xc3", std::nullopt},
  };
  for (const auto& c : cases) {
    // Unset and empty are different inputs, so both settings are written or removed in every round
    // and nothing carries over from the case before.
    c.appdata ? guard.appdata().set(*c.appdata) : guard.appdata().unset();
    c.home ? guard.home().set(*c.home) : guard.home().unset();
    auto dir = state_dir();
    EXPECT_EQ(dir ? std::optional<std::string>(dir->string()) : std::nullopt, c.expected)
        << c.appdata.value_or("<unset>") << " / " << c.home.value_or("<unset>");
  }
}

TEST(StoreFolder, WithoutAnyFolderNothingIsWrittenOrRead) {
  TempStateDir guard;
  guard.appdata().set("");
  guard.home().unset();
  EXPECT_FALSE(snapshot_path("disc-drop"));
  EXPECT_FALSE(save_disc_drop_champions(one_champion(1)));
  EXPECT_FALSE(clear_snapshot("disc-drop-champions"));
  EXPECT_FALSE(load_snapshot<Snapshot>("disc-drop-champions"));
  // Besides returning false, the calls must not have fallen back to some path of their own under
  // the scratch root.
  EXPECT_TRUE(fs::is_empty(guard.root()));
}

TEST(StoreSave, WritesAByteExactEnvelopeAndTheMarker) {
  TempStateDir dir;
  dir.key().set(kTestKeyHex);
  Snapshot empty;
  ASSERT_TRUE(save_disc_drop_champions(empty));
  // The payload's quotes appear escaped because it is a string inside the envelope. Key order and
  // spacing count too, since the comparison is on the whole file.
  EXPECT_EQ(read_text(dir.file("disc-drop-champions")),
            std::string(R"({"payload":"{\"version\":1,\"boards\":[]}","tag":")") + kEmptyBoardsTag + "\"}");
  EXPECT_EQ(read_text(dir.marker()), "1");
  // A finished save may not leave its temporary file beside the final one.
  EXPECT_FALSE(fs::exists(dir.dir() / "disc-drop-champions.json.tmp"));
  EXPECT_EQ(sign_payload("{}"), kEmptyObjectTag);

  // Home fallback: the same chain under ".corvantis".
  dir.appdata().set("");
  ASSERT_TRUE(save_disc_drop_champions(empty));
  EXPECT_TRUE(fs::exists(dir.root() / ".corvantis" / "Corvantis" / "sidecar-state" / "disc-drop-champions.json"));
}

TEST(StoreSave, KeySettingFallsBackToTheBuiltInKey) {
  TempStateDir dir;
  const std::string builtin = sign_payload("{}");
  // Shows that the fixed test key is not in force yet. Without this check the comparisons below
  // could pass with the setting ignored.
  EXPECT_NE(builtin, kEmptyObjectTag);
  EXPECT_EQ(builtin.size(), 64u);
  dir.key().set("not-hex");
  EXPECT_EQ(sign_payload("{}"), builtin);
  // Dropping two of the 66 digits leaves 64, that is 32 bytes where 33 are needed. The whole
  // setting is then ignored, not padded.
  dir.key().set(std::string(kTestKeyHex).substr(2));  // 32 bytes: wrong length
  EXPECT_EQ(sign_payload("{}"), builtin);
  // Signing follows the setting as it stands at the call: a new value takes effect on the next
  // signature.
  dir.key().set(kTestKeyHex);
  EXPECT_EQ(sign_payload("{}"), kEmptyObjectTag);
}

TEST(StoreSave, FailsWhenTheFolderCannotBeMade) {
  TempStateDir dir;
  // A regular file named Corvantis blocks the folder chain. The save must report this and not move
  // on to the home folder, which is only for a missing first setting.
  write_text(dir.root() / "Corvantis", "a file where the folder should be");
  EXPECT_FALSE(save_disc_drop_champions(one_champion(1)));
}

TEST(StoreTag, DecodesTwoDigitPiecesAndSkipsTheRest) {
  EXPECT_EQ(decode_tag_hex("00ffA0"), (std::vector<std::uint8_t>{0x00, 0xff, 0xa0}));
  // Pieces are cut at fixed positions: 0g is dropped whole and 1f is kept. The decoder does not
  // shift by one digit to find 01.
  EXPECT_EQ(decode_tag_hex("0g1f"), (std::vector<std::uint8_t>{0x1f}));
  // A single digit left at the end is ignored, which is why a 65th character does no harm in the
  // load cases below.
  EXPECT_EQ(decode_tag_hex("abc"), (std::vector<std::uint8_t>{0xab}));
  // The two bytes of the accented letter fill one piece. The literal is split because the hex
  // escape would otherwise swallow the digits 01.
  EXPECT_EQ(decode_tag_hex("\xc3\xa9" "01"), (std::vector<std::uint8_t>{0x01}));
}

// How a file on disk is changed before it is loaded, and what loading gives.
TEST(StoreLoad, AppliesTheSignatureAndMarkerRules) {
  const std::string payload = serialize_snapshot(one_champion(3));
  struct Case {
    const char* what;
    // Receives the correct tag of the payload and returns the full file text, so a case can keep,
    // bend or ignore that tag.
    std::function<std::string(const std::string& tag)> content;
    bool marker;
    bool loads;
    bool set_aside;
  };
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  // Tags are compared as decoded bytes: upper case and a 65th digit still give the same 32 bytes,
  // while 62 or 66 digits give 31 or 33 and fail. An unsigned payload loads only while the marker
  // is absent. A signed {} counts as cleared, so it yields nothing but stays in place.
  const Case cases[] = {
      {"signed", [&](const std::string& t) { return envelope(payload, t); }, true, true, false},
      {"upper-case tag", [&](const std::string& t) { return envelope(payload, upper(t)); }, true, true, false},
      {"tag of 62 digits", [&](const std::string& t) { return envelope(payload, t.substr(0, 62)); }, true, false, true},
      {"tag of 66 digits", [&](const std::string& t) { return envelope(payload, t + "00"); }, true, false, true},
      {"65th character", [&](const std::string& t) { return envelope(payload, t + "0"); }, true, true, false},
      {"edited payload", [&](const std::string& t) { return envelope(payload.substr(0, payload.size() - 3) + "9}]]]}", t); }, true, false, true},
      {"signed with another key", [&](const std::string&) { return envelope(payload, kEmptyObjectTag); }, false, false, true},
      {"unsigned, no marker", [&](const std::string&) { return payload; }, false, true, false},
      {"unsigned, marker present", [&](const std::string&) { return payload; }, true, false, true},
      {"not JSON, no marker", [&](const std::string&) { return std::string("{\"payload\":"); }, false, false, true},
      {"tag not a text", [&](const std::string&) { return std::string(R"({"payload":"{}","tag":5})"); }, false, false, true},
      {"cleared (empty payload)", [&](const std::string&) { return envelope("{}", sign_payload("{}")); }, true, false, false},
  };
  for (const auto& c : cases) {
    TempStateDir dir;
    const fs::path file = dir.file("disc-drop-champions");
    // The tag is computed after the scratch folder is set up, so signing and loading run under the
    // same key setting.
    write_text(file, c.content(sign_payload(payload)));
    if (c.marker) write_text(dir.marker(), "1");

    auto loaded = load_snapshot<Snapshot>("disc-drop-champions");
    EXPECT_EQ(loaded.has_value(), c.loads) << c.what;
    if (loaded) {
      EXPECT_EQ(serialize_snapshot(*loaded), payload) << c.what;
    }
    // The prefix ends in a dot, so it matches copies with a further suffix but not the original
    // file name.
    EXPECT_EQ(count_files_with_prefix(dir.dir(), "disc-drop-champions.json.") == 1, c.set_aside) << c.what;
    EXPECT_EQ(fs::exists(file), !c.set_aside) << c.what;
  }
}

TEST(StoreLoad, UnsignedFileIsSignedAtOnce) {
  TempStateDir dir;
  const std::string payload = serialize_snapshot(one_champion(2));
  write_text(dir.file("disc-drop-champions"), payload);
  // The load itself rewrites the plain file as a signed envelope and creates the marker, with no
  // save in between.
  ASSERT_TRUE(load_snapshot<Snapshot>("disc-drop-champions"));
  EXPECT_EQ(read_text(dir.file("disc-drop-champions")), envelope(payload, sign_payload(payload)));
  EXPECT_EQ(read_text(dir.marker()), "1");
  // From now on the plain form is refused.
  write_text(dir.file("disc-drop-champions"), payload);
  EXPECT_FALSE(load_snapshot<Snapshot>("disc-drop-champions"));
}

TEST(StoreLoad, SetAsideFileIsNotOverwrittenByTheNextSave) {
  TempStateDir dir;
  write_text(dir.marker(), "1");
  write_text(dir.file("disc-drop"), "garbage");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(load_snapshot<DdSnapshot>("disc-drop"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // One line per refused file: the message must not be split or repeated.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind("[store] disc-drop.json could not be loaded", 0), 0u) << err;

  ASSERT_TRUE(save_disc_drop_snapshot(DdSnapshot{}));
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(dir.dir())) {
    const std::string name = entry.path().filename().string();
    // The size check keeps the start position of substr from wrapping below zero on a short name.
    if (name.rfind("disc-drop.json.", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".bad") {
      EXPECT_EQ(read_text(entry.path()), "garbage");
      ++kept;
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST(StoreClear, RemovesTheFileOrReportsSuccessWhenMissing) {
  TempStateDir dir;
  // A missing file already is the wanted state, so clearing it succeeds.
  EXPECT_TRUE(clear_snapshot("disc-drop-champions"));
  EXPECT_FALSE(fs::exists(dir.dir()));  // nothing created

  ASSERT_TRUE(save_disc_drop_champions(one_champion(1)));
  EXPECT_TRUE(clear_snapshot("disc-drop-champions"));
  EXPECT_FALSE(fs::exists(dir.file("disc-drop-champions")));
  EXPECT_FALSE(load_snapshot<Snapshot>("disc-drop-champions"));
  // Because the marker survives, an unsigned file that turns up after a clear is still refused.
  EXPECT_TRUE(fs::exists(dir.marker()));  // the marker stays

  // Something that cannot be removed nor replaced: the clear says so.
  fs::create_directories(dir.file("disc-drop-champions") / "inside");
  EXPECT_FALSE(clear_snapshot("disc-drop-champions"));
}

// A writer killed at any instant leaves the old file or the new one.
TEST(StoreCrash, KilledWriterLeavesOldOrNewState) {
  TempStateDir dir;
  // Puts a valid state on disk before the first kill, so there is an old file to fall back to.
  ASSERT_TRUE(save_disc_drop_champions(one_champion(1)));
  std::uint64_t last_seen = 1;
  // With 24 rounds the delays below run from 0 to 23 * 530 = 12190 microseconds.
  constexpr int kKills = 24;
  for (int round = 0; round < kKills; ++round) {
    // The child reports its first finished save through this pipe, so each kill comes after at
    // least one complete save.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // Every save writes a larger win count than any before it.
      std::uint64_t wins = last_seen + 1;
      bool told = false;
      for (;;) {
        // The child loops until it is killed and never returns into the test framework.
        save_disc_drop_champions(one_champion(wins++));
        if (!told) {
          told = ::write(ready[1], "x", 1) == 1;
        }
      }
    }
    ::close(ready[1]);
    char byte;
    // The parent has closed its own write end, so a child that dies early makes this read return 0
    // and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // A durable save takes milliseconds (two fsyncs); spread the kills over
    // that span so they land in every phase: writing, flushing, renaming.
    std::this_thread::sleep_for(std::chrono::microseconds(530 * (round % 24)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Confirms that the kill ended the child. It has also been reaped by now, so no writer is
    // running during the load.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto loaded = load_snapshot<Snapshot>("disc-drop-champions");
    ASSERT_TRUE(loaded) << "round " << round;
    const std::uint64_t wins = loaded->boards.at(0).second.at(0).wins;
    // A smaller count would mean that an older state had come back.
    EXPECT_GE(wins, last_seen) << "round " << round;
    last_seen = wins;
  }
  for (const auto& entry : fs::directory_iterator(dir.dir())) {
    EXPECT_NE(entry.path().extension(), ".bad") << entry.path();  // nothing had to be set aside
  }
}

}  // namespace
}  // namespace cv
