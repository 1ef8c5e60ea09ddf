// A writer signs each text of its file going on from the hash state it kept
// of the text before: the tag must be the one the whole text gets signed
// afresh, whatever changed in between, or a saved game is refused on load.
#include "store/kept_mac.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/store.h"
#include "../games/temp_state_dir.h"

namespace cv {
namespace {

using Pieces = std::vector<StorePiecePtr>;

StoreText text_of(const Pieces& pieces) {
  StoreText text;
  for (const StorePiecePtr& piece : pieces) text.add(piece);
  return text;
}

StorePiecePtr piece(const std::string& text) { return make_store_piece(text); }

// Entries as a file's runs of presets are, large enough that many states
// are kept, with framing between sections, small pieces and characters of
// several bytes among them.
Pieces base_pieces() {
  Pieces pieces{piece("{\"first\":{")};
  for (int i = 0; i < 120; ++i) {
    std::string run;
    for (int k = 0; k < 60; ++k) run += "\"p" + std::to_string(i * 60 + k) + "\":{\"n\":\"\xC3\xA9t\xE2\x82\xAC\"},";
    pieces.push_back(piece(run));
    if (i % 40 == 39) pieces.push_back(piece("},\"next\":{"));
    if (i % 7 == 0) pieces.push_back(piece(","));
  }
  pieces.push_back(piece("}}"));
  return pieces;
}

TEST(KeptMac, EveryTextGetsTheTagOfItsWholeTextWhatWasSignedBeforeNotwithstanding) {
  struct Case {
    const char* name;
    std::function<void(Pieces&)> change;
    bool takes_a_kept_lead;  // hashes less than the whole text again
  };
  const Case cases[] = {
      {"the same pieces again", [](Pieces&) {}, true},
      {"the same text in new pieces", [](Pieces& p) { for (auto& x : p) x = piece(x->text()); }, true},
      {"a change at the start", [](Pieces& p) { p[0] = piece("{\"First\":{"); }, false},
      {"a change in the middle", [](Pieces& p) { p[p.size() / 2] = piece(p[p.size() / 2]->text() + "\"x\":1,"); }, true},
      {"a change at the end", [](Pieces& p) { p.back() = piece("},\"saved_at\":2}"); }, true},
      {"the same bytes cut elsewhere", [](Pieces& p) {
         const std::string t = p[60]->text();
         p[60] = piece(t.substr(0, 7));
         p.insert(p.begin() + 61, piece(t.substr(7)));
       }, true},
      {"pieces added in the middle", [](Pieces& p) { p.insert(p.begin() + 70, {piece("\"new\":0,"), piece(",")}); }, true},
      {"pieces added at the end", [](Pieces& p) { p.push_back(piece("\n")); p.push_back(piece(std::string(9000, 'z'))); }, true},
      {"pieces removed from the middle", [](Pieces& p) { p.erase(p.begin() + 30, p.begin() + 90); }, true},
      {"pieces removed from the end", [](Pieces& p) { p.resize(p.size() - 20); }, true},
      {"a shorter lead of the same text", [](Pieces& p) { p.resize(p.size() / 3); }, true},
      {"every piece but the first", [](Pieces& p) { p.erase(p.begin()); }, false},
      {"no piece left", [](Pieces& p) { p.clear(); }, false},
  };
  testing_support::TempStateDir dir;
  for (const Case& c : cases) {
    const Pieces before = base_pieces();
    Pieces after = before;
    c.change(after);
    const StoreText first = text_of(before);
    const StoreText second = text_of(after);

    KeptMac kept;
    ASSERT_EQ(kept.sign(first), sign_payload(first.joined())) << c.name;
    EXPECT_GT(kept.states_kept(), 2U) << c.name;
    EXPECT_EQ(kept.sign(second), sign_payload(second.joined())) << c.name;
    if (c.takes_a_kept_lead) {
      EXPECT_LT(kept.bytes_hashed(), second.size()) << c.name;
    } else {
      EXPECT_EQ(kept.bytes_hashed(), second.size()) << c.name;
    }
    // And back: what the second text left kept serves the first again.
    EXPECT_EQ(kept.sign(first), sign_payload(first.joined())) << c.name << ", then the first again";
    EXPECT_LE(kept.states_kept(), 2 * KeptMac::kMaxKept + 1) << c.name;
  }
}

TEST(KeptMac, AnotherKeyOrAWholeTextStartsAfresh) {
  testing_support::TempStateDir dir;
  const StoreText text = text_of(base_pieces());
  KeptMac kept;
  const std::string built_in = kept.sign(text);
  ASSERT_EQ(built_in, sign_payload(text.joined()));

  dir.key().set(std::string(66, 'a'));
  const std::string configured = kept.sign(text);
  EXPECT_EQ(configured, sign_payload(text.joined()));
  EXPECT_NE(configured, built_in);
  EXPECT_EQ(kept.bytes_hashed(), text.size());

  const StoreText whole(text.joined());
  EXPECT_EQ(kept.sign(whole), configured);
  EXPECT_EQ(kept.sign(text), configured);
  EXPECT_EQ(kept.bytes_hashed(), text.size());
}

// States are kept at most every so often however the text changes between
// saves: a run of saves that each changes a little further on never piles
// them up past the bound.
TEST(KeptMac, WhatIsKeptStaysBounded) {
  testing_support::TempStateDir dir;
  Pieces pieces = base_pieces();
  KeptMac kept;
  for (std::size_t i = 1; i < pieces.size(); i += 3) {
    pieces[i] = piece(pieces[i]->text() + " ");
    const StoreText text = text_of(pieces);
    ASSERT_EQ(kept.sign(text), sign_payload(text.joined())) << i;
    ASSERT_LE(kept.states_kept(), 2 * KeptMac::kMaxKept + 1) << i;
  }
}

}  // namespace
}  // namespace cv
