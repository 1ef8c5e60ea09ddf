// What each Spin Royale output item becomes for the overlay pages and the
// host. The match-end notice to the cloud is the output runner's own.
#pragma once

#include "games/game_emit.h"
#include "games/spin_royale/outputs.h"

namespace cv {

GameEmits spin_royale_output_emits(const SpinRoyaleOutput& item);
GameEmits spin_royale_output_emits(const SpinRoyaleOutputs& items);

}  // namespace cv
