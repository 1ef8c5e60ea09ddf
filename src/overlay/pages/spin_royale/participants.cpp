// How many viewers are on the preset's wheel, as its page counts them.
#include "common/lenient_json.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/pages/spin_royale/frame.h"

namespace cv::overlay::pages {

Handler on_sr_participants(State& state, PageEvent event) {
  const std::int64_t count =
      lenient::to_i64(lenient::member(event.payload, "count"), lenient::Int::Setting).value_or(0);
  sr_set_participant_count(state.spin_royale, event.token, count);
  co_return;
}

}  // namespace cv::overlay::pages
