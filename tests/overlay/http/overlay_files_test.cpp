/*
 * Follows an overlay from its requested name to its decrypted page. The first tests take the steps
 * one at a time: joining paths, checking names, decrypting a blob and matching a digest. The last
 * one runs them together through load_bundled_overlay on a temporary folder, where each prepared
 * file is made to fail at a different step, so the status and text tell which step refused it.
 */
#include "overlay/http/overlay_files.h"

#include <gtest/gtest.h>

#include "overlay_fixture.h"

namespace cv::overlay::files {
namespace {

using testing::OverlayFolder;

TEST(SafeJoin, KeepsPathsUnderTheBase) {
  const std::filesystem::path base = "/base";
  struct Case {
    const char* rel;
    std::optional<std::string> expected;
  };
  // Backslashes count as separators, and a leading slash does not escape the base: "/etc/passwd"
  // lands in "/base/etc/passwd". A ".." may cancel an earlier part, as in "a/../b", but
  // "a/../../x" climbs above the base and is refused. A colon is refused in any part, which covers
  // drive prefixes such as "C:evil".
  const std::vector<Case> cases = {
      {"a/../b", "/base/b"},       {"../x", std::nullopt},        {"a/./b", "/base/a/b"},
      {"C:evil", std::nullopt},    {"a\\b", "/base/a/b"},         {"/etc/passwd", "/base/etc/passwd"},
      {"a/../../x", std::nullopt}, {"..\\..\\x", std::nullopt},   {"x/y:z", std::nullopt},
      {"", "/base"},               {"//a//b/", "/base/a/b"},
  };
  for (const auto& c : cases) {
    auto got = safe_join(base, c.rel);
    if (c.expected) {
      ASSERT_TRUE(got) << c.rel;
      EXPECT_EQ(got->string(), *c.expected) << c.rel;
    } else {
      EXPECT_FALSE(got) << c.rel;
    }
  }
}

TEST(OverlayName, SuffixAndCharacterRules) {
  EXPECT_EQ(strip_html_suffix("neon.html"), "neon");
  EXPECT_EQ(strip_html_suffix("neon.HTML"), "neon");
  // One suffix is removed, not all of them; the dot that remains then makes "neon.html" an invalid
  // name.
  EXPECT_EQ(strip_html_suffix("neon.html.html"), "neon.html");
  EXPECT_EQ(strip_html_suffix("neon"), "neon");
  EXPECT_TRUE(is_valid_overlay_name("spin-royale_neon9"));
  EXPECT_TRUE(is_valid_overlay_name(std::string(128, 'a')));
  // The length limit is 128, so 129 characters fail. The last entry passes its length of 3
  // explicitly, because the string would otherwise end at the zero byte and become a valid "a".
  for (std::string bad : {std::string(129, 'a'), std::string(), std::string("-neon"), std::string("ne on"),
                          std::string("neon.html"), std::string("_x"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_valid_overlay_name(bad)) << bad;
  }
}

TEST(DecryptBlob, RoundTripAndRefusals) {
  Key key{};
  key[0] = 1;
  std::string blob = testing::encrypt_blob(key, "hello overlay");
  auto plain = decrypt_overlay_blob(key, blob);
  ASSERT_TRUE(std::holds_alternative<std::string>(plain));
  EXPECT_EQ(std::get<std::string>(plain), "hello overlay");

  // A blob starts with a 12-byte nonce and a 16-byte tag, so 28 bytes hold no ciphertext and 29 is
  // the minimum.
  auto short_blob = decrypt_overlay_blob(key, blob.substr(0, 28));
  ASSERT_TRUE(std::holds_alternative<DecryptError>(short_blob));
  EXPECT_EQ(std::get<DecryptError>(short_blob).text, "blob too short: 28 < 29");

  Key other = key;
  // One changed bit in the last of the 32 key bytes is enough for the tag check to fail.
  other[31] ^= 1;
  auto wrong_key = decrypt_overlay_blob(other, blob);
  ASSERT_TRUE(std::holds_alternative<DecryptError>(wrong_key));
  EXPECT_EQ(std::get<DecryptError>(wrong_key).text, "GCM decrypt failed");

  std::string bad_tag = blob;
  bad_tag[12] ^= 1;  // the tag sits right after the nonce
  EXPECT_TRUE(std::holds_alternative<DecryptError>(decrypt_overlay_blob(key, bad_tag)));
}

TEST(Sha256Hex, KnownDigestAndCaseInsensitiveMatch) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(digest_matches("abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  EXPECT_FALSE(digest_matches("abd", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

struct LoadOutcome {
  unsigned status;  // 200 for a page
  std::string text;
};

// Flattens the page-or-error result into one status and text, so all outcomes fit in one table. An
// error that carries no text becomes "<internal>", which keeps it apart from an error with an
// empty text.
LoadOutcome load(const OverlayConfig& config, std::string_view name) {
  auto r = load_bundled_overlay(config, name);
  if (auto* html = std::get_if<std::string>(&r)) return {200, *html};
  const auto& e = std::get<OverlayLoadError>(r);
  return {e.status, e.text ? std::string(*e.text) : std::string("<internal>")};
}

TEST(LoadBundledOverlay, EveryOutcome) {
  OverlayFolder folder;
  folder.add_encrypted("neon.html.enc", "<html><head></head></html>");
  std::string blob = folder.add_encrypted("flipped.html.enc", "<p>x</p>");
  // Byte 30 lies behind the 28 bytes of nonce and tag, so this changes the ciphertext. The
  // manifest keeps the digest of the unchanged blob, and the load stops with 409 before decryption
  // is reported as failed.
  blob[30] ^= 0x20;
  folder.write_raw("flipped.html.enc", blob);
  folder.add_encrypted("upper.html.enc", "UP");
  auto& digest = folder.config().manifest["upper.html.enc"];
  // Digests are matched without regard to case, so an uppercase manifest entry must still load.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Listed in the manifest but never written to disk, which gives 404 "overlay not found" rather
  // than "overlay not bundled".
  folder.config().manifest["missing.html.enc"] = std::string(64, '0');
  folder.add_encrypted("unlisted.html.enc", "x", /*in_manifest=*/false);
  std::string short_blob(28, 'z');
  folder.write_raw("short.html.enc", short_blob);
  // The digest is the right one for these 28 bytes, so the file passes the integrity check and
  // fails only in decryption.
  folder.config().manifest["short.html.enc"] = sha256_hex(short_blob);
  // The lone byte 0xE9 is not valid UTF-8. This blob decrypts correctly, yet the load still
  // answers "overlay decrypt failed".
  folder.add_encrypted("latin1.html.enc", "caf\xe9");
  // A folder stands where the file should be. The path exists but can't be read as a file, so the
  // answer is 500 and not 404.
  std::filesystem::create_directories(folder.dir() / "adir.html.enc");
  folder.config().manifest["adir.html.enc"] = std::string(64, '0');
  std::string foreign = testing::encrypt_blob(Key{}, "other key");
  folder.write_raw("foreign.html.enc", foreign);
  // Listing the matching digest gets this blob past the integrity check, so that the wrong key is
  // what makes it fail.
  folder.config().manifest["foreign.html.enc"] = sha256_hex(foreign);

  struct Case {
    const char* name;
    unsigned status;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"neon", 200, "<html><head></head></html>"},
      {"neon.html", 200, "<html><head></head></html>"},
      {"neon.HTML", 200, "<html><head></head></html>"},
      {"upper", 200, "UP"},
      {"neon.html.html", 400, "invalid overlay name"},
      {"-neon", 400, "invalid overlay name"},
      {"", 400, "invalid overlay name"},
      {"ne on", 400, "invalid overlay name"},
      {"..", 400, "invalid overlay name"},
      {"unlisted", 404, "overlay not bundled"},
      {"missing", 404, "overlay not found"},
      {"flipped", 409, "overlay integrity check failed"},
      {"short", 500, "overlay decrypt failed"},
      {"foreign", 500, "overlay decrypt failed"},
      {"latin1", 500, "overlay decrypt failed"},
      {"adir", 500, "<internal>"},
  };
  for (const auto& c : cases) {
    auto got = load(folder.config(), c.name);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.text, c.text) << c.name;
  }
  std::string long_name(129, 'a');
  EXPECT_EQ(load(folder.config(), long_name).text, "invalid overlay name");

  // An overlays folder that is a file: the overlay is not missing, it can't be
  // read, and that is the server's failure.
  OverlayConfig through_a_file = folder.config();
  // The path now runs through a plain file, as in "neon.html.enc/inner.html.enc". The manifest
  // entry is needed too, since an unlisted name would stop earlier with 404.
  through_a_file.overlays_dir = (folder.dir() / "neon.html.enc").string();
  through_a_file.manifest["inner.html.enc"] = std::string(64, '0');
  auto got = load(through_a_file, "inner");
  EXPECT_EQ(got.status, 500u);
  EXPECT_EQ(got.text, "<internal>");
}

}  // namespace
}  // namespace cv::overlay::files
