#pragma once
// The one way for the host to speak first: an event {"event": name, "data": value}
// handed to the page. The window delivers it as a DOM CustomEvent named
// "tessary-host-event"; the test host streams it over GET /__host/events.
// Every event is declared once in the event table beside the command table.
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessary {

// Members keep the order they were set in: records go to the page (and into the
// native vault's plaintext) in their documented member order.
using Json = nlohmann::ordered_json;

struct EventSpec {
  std::string_view name;  // lower case with dots, e.g. "mirror.changed"
  std::string_view data;  // the data's shape, for readers of the table
};

// The declared events (commands.cpp).
std::span<const EventSpec> event_table();

// Where events go. deliver() is called on the thread that runs the commands.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void deliver(const Json& event) = 0;
};

// Builds the event record and hands it to the sink; without a sink it is dropped.
// An undeclared name is a programming error and throws std::logic_error.
void emit_event(EventSink* sink, std::string_view name, Json data);

}  // namespace tessary
