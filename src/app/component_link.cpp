#include "app/component_link.h"

namespace cv {

SidecarMessage dropped_commands_line(std::string_view component,
                                     const std::vector<std::pair<std::string_view, std::uint64_t>>& dropped) {
  std::string text = "dropped";
  for (std::size_t i = 0; i < dropped.size(); ++i) {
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

void undelivered(OverlayCommand& command, const rt::Sender<SidecarMessage>& out) {
  if (const auto* query = std::get_if<overlay::cmd::GameQuery>(&command)) {
    out.try_send(report::GameQueryResult{query->id, nullptr});
  }
}

}  // namespace cv
