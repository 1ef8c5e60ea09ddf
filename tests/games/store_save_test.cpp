// What the engines hand the host to save: each names its file and carries
// the text built at the time given, the state stays dirty until the host
// says the store took it, and a later failure makes it dirty again.
#include "games/store_save.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "games/disc_drop.h"
#include "games/spin_royale/history.h"
#include "games/spin_royale/saving.h"

namespace cv {
namespace {

// Crosses three save functions with three answers from the host. Only Taken leaves the mark clear;
// a failure after it sets the mark again, and without an answer it was never cleared.
TEST(StoreSave, EnginesReturnTheirSnapshotAndStayDirtyUntilTheStoreTakesIt) {
  // Each case saves at 5000 from a dirty state and gives the file's dirty
  // mark after the host's word: taken, then failed afterwards, or no word.
  enum class Word { Taken, TakenThenFailed, None };
  struct Case {
    const char* name;
    std::string_view store;
    // Runs one save from a fresh state, fills in the save and the saved time, and returns the
    // dirty mark of the file under test.
    std::function<bool(Word, std::optional<StoreSave>&, std::uint64_t& saved_at)> save;
  };
  // Both Spin Royale files live in one state, so the flag picks the save function and the fields
  // to read back.
  const auto sr_case = [](bool history) {
    return [history](Word word, std::optional<StoreSave>& save, std::uint64_t& saved_at) {
      SpinRoyaleState s;
      s.persistence_on = true;
      // Both marks start set, so that a note about one file which also cleared the other's would
      // show.
      s.dirty = s.history_dirty = true;
      save = history ? sr_save_history(s, 5'000) : sr_save_snapshot(s, 5'000);
      if (save && word != Word::None) sr_note_saved(s, *save);
      if (save && word == Word::TakenThenFailed) sr_note_unsaved(s, save->store);
      EXPECT_EQ(history ? s.dirty : s.history_dirty, true) << "the other file's mark stays";
      saved_at = history ? s.history_saved_at : s.saved_at;
      return history ? s.history_dirty : s.dirty;
    };
  };
  const Case cases[] = {
      {"spin royale snapshot", kSpinRoyaleStore, sr_case(false)},
      {"spin royale history", kSpinRoyaleHistoryStore, sr_case(true)},
      {"disc drop", kDiscDropStore,
       [](Word word, std::optional<StoreSave>& save, std::uint64_t& saved_at) {
         DiscDropState s;
         s.dismissed.insert("p-1");
         s.dirty = true;
         save = save_disc_drop_state(s, 5'000);
         if (word != Word::None) dd_note_saved(s, *save);
         if (word == Word::TakenThenFailed) dd_note_unsaved(s);
         saved_at = s.last_saved_at;
         return s.dirty;
       }},
  };
  for (const Case& c : cases) {
    for (Word word : {Word::Taken, Word::TakenThenFailed, Word::None}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(static_cast<int>(word));
      std::optional<StoreSave> save;
      std::uint64_t saved_at = 0;
      const bool dirty = c.save(word, save, saved_at);
      // Stops here when nothing was returned, since the next lines dereference the save.
      ASSERT_TRUE(save);
      EXPECT_EQ(save->store, c.store);
      EXPECT_EQ(save->at, 5'000u);
      ASSERT_TRUE(save->text);
      EXPECT_NE(save->text->joined().find("5000"), std::string::npos) << "the snapshot saved at 5000";
      EXPECT_EQ(dirty, word != Word::Taken);
      // The failure note brings back the mark but not the old time: it stays 5000, and is 0 only
      // when the host said nothing.
      EXPECT_EQ(saved_at, word == Word::None ? 0u : 5'000u);
    }
  }
}

// persistence_on is left at its default here. The dirty mark must outlive the refused saves, or
// the change would be forgotten.
TEST(StoreSave, SpinRoyaleSavesNothingWhileSavesAreOff) {
  SpinRoyaleState s;
  s.dirty = true;
  EXPECT_FALSE(sr_save_snapshot(s, 5'000));
  EXPECT_FALSE(sr_save_history(s, 5'000));
  EXPECT_FALSE(sr_mark_dirty_and_save(s, 5'000));
  EXPECT_TRUE(s.dirty);
}

// The snapshot file gets "a" at 1 and a removal at 3, the history file a removal at 2 and "b" at
// 4. One save per file remains, with the later time and content.
TEST(StoreSaves, EachFileWaitsOnceWithItsNewestSave) {
  StoreSaves saves;
  saves.put(StoreSave{kSpinRoyaleStore, StoreText("a"), 1});
  saves.put(StoreSave{kSpinRoyaleHistoryStore, std::nullopt, 2});
  // An empty optional must add no entry, or the count below would be 3.
  saves.put(std::optional<StoreSave>{});
  saves.put(StoreSave{kSpinRoyaleStore, std::nullopt, 3});
  saves.put(StoreSave{kSpinRoyaleHistoryStore, StoreText("b"), 4});
  std::vector<StoreSave> taken = saves.take();
  EXPECT_TRUE(saves.empty());
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].store, kSpinRoyaleStore);
  EXPECT_FALSE(taken[0].text) << "the removal came last";
  EXPECT_EQ(taken[0].at, 3u);
  EXPECT_EQ(taken[1].store, kSpinRoyaleHistoryStore);
  ASSERT_TRUE(taken[1].text);
  EXPECT_EQ(taken[1].text->joined(), "b");
  // The first take emptied the queue, so nothing is handed out twice.
  EXPECT_TRUE(saves.take().empty());
}

}  // namespace
}  // namespace cv
