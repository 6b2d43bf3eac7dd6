#pragma once
// A private Xvfb server with the openbox window manager, for tests of the X11
// layer: started on a display number the server picks itself, stopped with the
// object. DISPLAY points at it while it lives.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_env.h"

extern char** environ;

namespace tessary::testing {

// A started program, ended with the object.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], actions, nullptr, args.data(), environ) != 0)
      throw std::runtime_error("cannot start " + argv[0]);
  }
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, 0)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    std::swap(pid_, other.pid_);
    return *this;
  }
  pid_t pid() const { return pid_; }
  ~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = 0;
};

class XServer {
 public:
  XServer() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end first: it may itself be descriptor 3.
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::vector<std::string> xvfb = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24",
                                           "-nolisten", "tcp", "-noreset"};
    server_ = ChildProcess(xvfb, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string number;
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe_fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
    env_.set("DISPLAY", display_);
    env_.unset("WAYLAND_DISPLAY");
    env_.unset("XDG_SESSION_TYPE");

    // openbox reads its settings from HOME; the packaged defaults are what the tests expect.
    env_.set("HOME", home_.path().string());
    env_.set("XDG_CONFIG_HOME", (home_.path() / "config").string());
    window_manager_ = ChildProcess({"openbox", "--sm-disable"}, nullptr);
    wait_for_window_manager();
  }

  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }
  pid_t window_manager_pid() const { return window_manager_.pid(); }

 private:
  // The window manager is ready once it lists a window mapped after its start
  // (announcing itself on the root window comes earlier).
  void wait_for_window_manager() {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::string name = "_NET_CLIENT_LIST";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    // Mapped before the manager has started or after: either way it ends up managed.
    xcb_map_window(c, probe);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
      xcb_get_property_reply_t* reply = xcb_get_property_reply(
          c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1024), nullptr);
      if (reply) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        ready = std::find(ids, ids + count, probe) != ids + count;
      }
      std::free(reply);
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::free(atom);
    xcb_disconnect(c);  // the probe goes with the connection
    if (!ready) throw std::runtime_error("openbox did not start");
  }

  // Members end in reverse: the window manager before the server, the environment last.
  TempDir home_;
  ScopedEnv env_;
  std::string display_;
  ChildProcess server_, window_manager_;
};

}  // namespace tessary::testing
