#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/loopback_server.h"

namespace tessary::platform {

namespace {

// Owns one descriptor, with -1 for none. Copying is deleted because two owners would close the
// same number twice, and the second close could hit a descriptor opened since.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

class SocketConnection final : public StreamConnection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}

  // Nothing means a timeout or an error; 0 means that the peer has closed its sending side.
  std::optional<std::size_t> receive(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override {
    pollfd p{fd_.get(), POLLIN, 0};
    int ready;
    do {
      // A negative timeout would make poll wait without end, so -5 becomes 0 and poll only looks.
      ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, timeout.count())));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
    ssize_t n;
    do {
      n = ::recv(fd_.get(), buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::nullopt;
    return static_cast<std::size_t>(n);
  }

  // The kernel may take only part of the bytes: if 6 of 10 go out, the loop sends the remaining 4.
  // MSG_NOSIGNAL turns a vanished peer into an error return, where SIGPIPE would by default end
  // the process.
  bool send(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  Fd fd_;
};

// What the accepting thread and the connection threads share; outlives the server
// object only as long as a connection thread still runs.
struct Shared {
  std::mutex mutex;
  std::condition_variable all_closed;
  // Connections accepted and not yet finished; guarded by the mutex.
  std::size_t open = 0;
};

class LinuxLoopbackServer final : public LoopbackServer {
 public:
  explicit LinuxLoopbackServer(LoopbackServerOptions options)
      : options_(std::move(options)), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        wake_(::eventfd(0, EFD_CLOEXEC)), shared_(std::make_shared<Shared>()) {
    // On a throw from here or below, the Fd members already built close their descriptors. No
    // thread is running yet.
    if (listener_.get() < 0 || wake_.get() < 0) throw ListenError(std::strerror(errno));
    const int on = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 64) != 0) {
      throw ListenError(std::strerror(errno));
    }
    // With port 0 the kernel picks a free port, so the real number is read back from the socket.
    socklen_t length = sizeof address;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the loop uses the members set up above.
    accepting_ = std::thread([this] { accept_loop(); });
  }

  // The order matters: the wake-up ends the loop, the join makes sure no further connection is
  // counted, and only then can a count of zero be final.
  ~LinuxLoopbackServer() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    accepting_.join();
    std::unique_lock lock(shared_->mutex);
    shared_->all_closed.wait(lock, [&] { return shared_->open == 0; });
  }

  std::uint16_t port() const override { return port_; }

 private:
  // The idle hook runs on time even while connections keep coming.
  void accept_loop() {
    using Clock = std::chrono::steady_clock;
    // The idle hook returns the time until its next call. Without a hook, next_idle is unused and
    // poll waits without a limit.
    auto next_idle = Clock::now() + (options_.idle ? options_.idle() : std::chrono::milliseconds(0));
    for (;;) {
      int timeout = -1;
      if (options_.idle) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_idle - Clock::now()).count();
        // Due in 250 ms gives 250; 30 ms overdue gives 0, since a negative value would wait
        // without end.
        timeout = static_cast<int>(std::max<std::int64_t>(0, left));
      }
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout);
      // Looked at before the listener, so a stop is not put off by waiting connections.
      if (fds[1].revents) return;
      if (options_.idle && Clock::now() >= next_idle) next_idle = Clock::now() + options_.idle();
      if (ready <= 0 || !fds[0].revents) continue;
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;  // the next connection is awaited
      hand_over(fd);
    }
  }

  void hand_over(int fd) {
    // Owns the socket from here on, so the early return below closes it.
    auto connection = std::make_unique<SocketConnection>(fd);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->open >= options_.max_connections) return;  // dropped
      // Counted before the thread starts. If the thread counted itself, the destructor could see
      // zero while one was about to begin.
      ++shared_->open;
    }
    try {
      // The thread holds its own share of Shared, because it still unlocks the mutex after the
      // destructor may have gone on.
      std::thread([shared = shared_, serve = options_.serve, connection = std::move(connection)]() mutable {
        try {
          serve(*connection);
        } catch (...) {
          // A failed connection is closed like any other.
        }
        // Closed before the count drops, so no connection is open once the destructor returns.
        connection.reset();
        std::lock_guard lock(shared->mutex);
        if (--shared->open == 0) shared->all_closed.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // The thread could not start: its closure has already closed the socket, and only the count
      // has to be undone.
      std::lock_guard lock(shared_->mutex);
      if (--shared_->open == 0) shared_->all_closed.notify_all();
    }
  }

  LoopbackServerOptions options_;
  Fd listener_, wake_;
  std::shared_ptr<Shared> shared_;
  std::uint16_t port_ = 0;
  std::thread accepting_;
};

}  // namespace

std::unique_ptr<LoopbackServer> start_loopback_server(LoopbackServerOptions options) {
  return std::make_unique<LinuxLoopbackServer>(std::move(options));
}

}  // namespace tessary::platform
