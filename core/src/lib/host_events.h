#pragma once
// Host → page notifications. Every event is declared once, with the shape of its
// data, in host_event_table() (commands.cpp, next to the command table). The shell
// delivers the message text to the page: the window as a DOM event, the test host
// as a server-sent event; the page cannot tell which.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessary {

struct HostEventSpec {
  std::string_view name;  // lower case with dots: "session.locked"
  std::string_view data;  // what the event's data holds
};

std::span<const HostEventSpec> host_event_table();
bool is_declared_host_event(std::string_view name);

// {"event": name, "data": data} as compact text. Throws std::invalid_argument
// for a name the table does not declare.
std::string host_event_message(std::string_view name, const nlohmann::json& data);

// Where a shell takes messages for its page; callable from any thread.
using HostEventSink = std::function<void(std::string message)>;

// Declares, checks and hands one event to the sink.
void emit_host_event(const HostEventSink& sink, std::string_view name, const nlohmann::json& data);

}  // namespace tessary
