/*
 * Checks how the overlay server's port is remembered between runs and which ports are tried. The
 * port is kept as text in a small file whose folder comes from environment variables and whose
 * name comes from a digest of the token. The tests replace the environment with a map and the
 * folder with a temporary one, then write, read and damage the file. The parsing and the order of
 * candidate ports are tested without files.
 */
#include "overlay/http/overlay_port.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace cv {
namespace {

namespace fs = std::filesystem;

// A temporary folder and an environment made of a map, so each test chooses
// which of the application-data variables are set.
class PortFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cv-port-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the writable buffer of a
    // std::string and not a literal.
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(root_); }

  EnvLookup env() const {
    // The lookup captures this and reads vars_ when it is called, so it sees later changes to the
    // map and must not outlive the fixture.
    return [this](const char* name) -> std::optional<std::string> {
      auto it = vars_.find(name);
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    };
  }
  void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
  std::map<std::string, std::string> vars_;
};

TEST(OverlayPort, RememberedPortText) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  // Surrounding whitespace, one plus sign and leading zeros are accepted. A minus sign, a second
  // plus, inner spaces and trailing letters are not. The limit is 65535, and a number too long for
  // an integer gives nothing instead of wrapping round.
  const Case cases[] = {
      {"4137", 4137},       {" +4140\n", 4140},   {"\t4150\r\n", 4150}, {"0", 0},
      {"65535", 65535},     {"0004141", 4141},    {"", std::nullopt},   {"+", std::nullopt},
      {"-4140", std::nullopt}, {"70000", std::nullopt}, {"65536", std::nullopt}, {"++4140", std::nullopt},
      {"41 37", std::nullopt}, {"4137x", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_remembered_port(c.text), c.port) << '"' << c.text << '"';
}

TEST(OverlayPort, CandidatesPutAPreferredPortInRangeFirst) {
  // The range 4137 to 4150 holds 14 ports. A preferred port outside it, such as 4136 or 4151, is
  // ignored and leaves the plain ascending order.
  std::vector<std::uint16_t> all;
  for (std::uint16_t p = 4137; p <= 4150; ++p) all.push_back(p);
  EXPECT_EQ(overlay_port_candidates(std::nullopt), all);
  EXPECT_EQ(overlay_port_candidates(8080), all);
  EXPECT_EQ(overlay_port_candidates(4136), all);
  EXPECT_EQ(overlay_port_candidates(4151), all);

  // The preferred port moves to the front and is not repeated later, so the list still has 14
  // entries: 4145, 4137, 4138 and so on.
  auto preferred = overlay_port_candidates(4145);
  ASSERT_EQ(preferred.size(), 14u);
  EXPECT_EQ(preferred.front(), 4145);
  EXPECT_EQ(preferred[1], 4137);
  EXPECT_EQ(std::count(preferred.begin(), preferred.end(), 4145), 1);
  EXPECT_EQ(overlay_port_candidates(4150).front(), 4150);
  EXPECT_EQ(overlay_port_candidates(4150).back(), 4149);
}

TEST_F(PortFileTest, PathFollowsTheFirstSetVariableAndTheTokenDigest) {
  EXPECT_EQ(local_overlay_port_path("tok", env()), std::nullopt);

  vars_["HOME"] = (root_ / "home").string();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>("tok"), 3, digest);
  char hex[13];
  // Six digest bytes give 12 hex digits. Each call writes two digits and a zero byte that the next
  // call overwrites; the last one ends at hex[12], which is why the buffer has 13 characters.
  for (int i = 0; i < 6; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  EXPECT_EQ(local_overlay_port_path("tok", env()), root_ / "home" / "Corvantis" / (std::string("local-overlay-port-") + hex));

  // HOME is still set here, so this shows that APPDATA comes before it; LOCALAPPDATA in turn comes
  // before APPDATA.
  vars_["APPDATA"] = (root_ / "appdata").string();
  EXPECT_EQ(local_overlay_port_path("tok", env())->parent_path(), root_ / "appdata" / "Corvantis");
  // An empty value still counts as set.
  vars_["LOCALAPPDATA"] = "";
  // An empty base gives the relative path "Corvantis" instead of falling through to APPDATA.
  EXPECT_EQ(local_overlay_port_path("tok", env())->parent_path(), fs::path("Corvantis"));

  vars_.erase("LOCALAPPDATA");
  EXPECT_NE(local_overlay_port_path("one", env()), local_overlay_port_path("two", env()));
}

TEST_F(PortFileTest, RememberWritesOnlyWhenThePortChanged) {
  vars_["APPDATA"] = root_.string();
  auto path = *local_overlay_port_path("tok", env());

  // The "Corvantis" folder does not exist yet, so remembering the port also has to create it.
  remember_overlay_port("tok", 4137, env());
  EXPECT_EQ(read_file(path), "4137");
  EXPECT_EQ(read_local_overlay_port("tok", env()), 4137);

  // A file that already names the port is left as it is.
  write_file(path, " +4145\n");
  remember_overlay_port("tok", 4145, env());
  // A rewrite would have left a bare "4145", so the untouched spaces and plus sign prove that
  // nothing was written.
  EXPECT_EQ(read_file(path), " +4145\n");

  remember_overlay_port("tok", 4140, env());
  EXPECT_EQ(read_file(path), "4140");
  EXPECT_EQ(read_local_overlay_port("other", env()), std::nullopt);
}

TEST_F(PortFileTest, PreferredPort) {
  vars_["HOME"] = root_.string();
  EXPECT_EQ(preferred_overlay_port(std::nullopt, "tok", env()), std::nullopt);
  write_file(*local_overlay_port_path("tok", env()), "4142");
  EXPECT_EQ(preferred_overlay_port(std::nullopt, "tok", env()), 4142);
  // A requested port of 0 counts as no request, so the remembered 4142 is used; a real port such
  // as 4145 wins over the file.
  EXPECT_EQ(preferred_overlay_port(0, "tok", env()), 4142);
  EXPECT_EQ(preferred_overlay_port(4145, "tok", env()), 4145);
  write_file(*local_overlay_port_path("tok", env()), "-4142");
  EXPECT_EQ(preferred_overlay_port(std::nullopt, "tok", env()), std::nullopt);
}

TEST_F(PortFileTest, UnwritableFolderIsIgnored) {
  // The folder's place is taken by a plain file.
  write_file(root_ / "Corvantis", "x");
  vars_["HOME"] = root_.string();
  // The folder can't be created, and the call must return without throwing; the port is simply not
  // remembered.
  remember_overlay_port("tok", 4137, env());
  EXPECT_EQ(read_local_overlay_port("tok", env()), std::nullopt);
}

}  // namespace
}  // namespace cv
