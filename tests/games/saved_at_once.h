// What the game host does with an engine's save where no store writer is
// installed: writes it at once and, when that worked, tells the engine's
// state; a failed write leaves the state as the engine left it.
#pragma once

#include <optional>

#include "games/disc_drop.h"
#include "games/spin_royale/saving.h"
#include "store/store.h"

namespace cv::testing_support {

inline bool saved_at_once(const std::optional<StoreSave>& save) { return save && save_now(*save); }

template <typename State>
bool saved_at_once(State& state, const std::optional<StoreSave>& save) {
  if (!saved_at_once(save)) return false;
  if constexpr (std::is_same_v<State, SpinRoyaleState>) {
    sr_note_saved(state, *save);
  } else {
    dd_note_saved(state, *save);
  }
  return true;
}

// Every save the engine calls left in the state, as the host takes them
// after each call.
template <typename State>
void save_left_saves(State& state) {
  for (const StoreSave& save : state.saves.take()) saved_at_once(state, save);
}

}  // namespace cv::testing_support
