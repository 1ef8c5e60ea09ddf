// Binds the live-message normaliser to the connector's view of it.
#include "normalize/normalizer.h"
#include "studio/frame_normalizer.h"

namespace cv {

namespace {

class WebcastNormalizer final : public FrameNormalizer {
 public:
  LiveEvents normalize(const Json& frame, std::uint64_t now_ms) override {
    return normalize_webcast_message(frame, room_, streaks_, now_ms);
  }
  void reset_room() override { room_ = StudioRoomState{}; }

 private:
  StudioRoomState room_;
  GiftStreakState streaks_;
};

}  // namespace

std::unique_ptr<FrameNormalizer> make_webcast_normalizer() { return std::make_unique<WebcastNormalizer>(); }

bool studio_room_id_valid(std::string_view text) { return is_room_id(text); }

}  // namespace cv
