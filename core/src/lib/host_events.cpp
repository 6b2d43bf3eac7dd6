#include "lib/host_events.h"

#include <algorithm>
#include <stdexcept>

namespace tessary {

bool is_declared_host_event(std::string_view name) {
  const auto table = host_event_table();
  return std::any_of(table.begin(), table.end(), [&](const HostEventSpec& spec) { return spec.name == name; });
}

std::string host_event_message(std::string_view name, const nlohmann::json& data) {
  if (!is_declared_host_event(name)) throw std::invalid_argument("undeclared host event: " + std::string(name));
  // ASCII only: the text is also evaluated as a script literal in the window.
  return nlohmann::json{{"event", std::string(name)}, {"data", data}}.dump(-1, ' ', true,
                                                                          nlohmann::json::error_handler_t::replace);
}

void emit_host_event(const HostEventSink& sink, std::string_view name, const nlohmann::json& data) {
  if (sink) sink(host_event_message(name, data));
}

}  // namespace tessary
