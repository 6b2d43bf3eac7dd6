/*
 * Checks the name against the event table before looking at the sink, so an undeclared event
 * throws even in a host that has no sink.
 */
#include "lib/host_events.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tessary {

void emit_event(EventSink* sink, std::string_view name, Json data) {
  const auto events = event_table();
  if (std::none_of(events.begin(), events.end(), [&](const EventSpec& e) { return e.name == name; })) {
    throw std::logic_error("undeclared host event: " + std::string(name));
  }
  if (!sink) return;
  sink->deliver(Json{{"event", name}, {"data", std::move(data)}});
}

}  // namespace tessary
