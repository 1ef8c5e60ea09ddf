/*
 * Builds what the host is told when a component does not take its commands: a warning that counts
 * the drops, and null results for game queries.
 */
#include "app/component_link.h"

namespace cv {

SidecarMessage dropped_commands_line(std::string_view component,
                                     const std::vector<std::pair<std::string_view, std::uint64_t>>& dropped) {
  std::string text = "dropped";
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    // The first-entry test comes first, so a lone entry gets no "and"; three entries read "dropped
    // 3 a, 1 b and 2 c".
    text += i == 0 ? " " : (i + 1 == dropped.size() ? " and " : ", ");
    text += std::to_string(dropped[i].second);
    text += ' ';
    text += dropped[i].first;
  }
  text += " for the ";
  text += component;
  text += ", which is not keeping up";
  return report::Log{"warn", std::move(text), true};
}

std::optional<SidecarMessage> unheard_answer(const OverlayCommand& command) {
  if (const auto* query = std::get_if<overlay::cmd::GameQuery>(&command)) {
    return report::GameQueryResult{query->id, nullptr};
  }
  return std::nullopt;
}

namespace {

// Takes its arguments by value because the coroutine outlives the call that spawns it; the first
// failed send ends it, leaving later answers unsent.
boost::asio::awaitable<void> send_in_turn(rt::Sender<SidecarMessage> out, std::vector<SidecarMessage> answers) {
  for (auto& answer : answers) {
    if (!co_await out.send(std::move(answer))) co_return;
  }
}

}  // namespace

void send_unheard_answers(const boost::asio::any_io_executor& ex, const rt::Sender<SidecarMessage>& out,
                          std::vector<SidecarMessage> answers) {
  rt::spawn(ex, send_in_turn(out, std::move(answers)));
}

}  // namespace cv
