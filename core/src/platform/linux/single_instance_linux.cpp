/*
 * Lets one process at a time claim a data folder and lets later starts hand over to it. acquire
 * tries an exclusive lock on a file named after the folder. The winner listens on a Unix socket
 * beside it, and a start that finds the lock held connects there and waits for a short answer.
 * serve_hand_overs gives that answer from the GLib main loop, so until it is called and the loop
 * runs, later starts wait in the socket's backlog. The claim lasts as long as the State object
 * that owns lock and listener.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

namespace tessary::platform {

namespace fs = std::filesystem;

namespace {

// Both sides use sizeof kReady - 1, so 3 bytes cross the socket and the closing NUL does not.
constexpr char kReady[] = "ok\n";
// With a wait of one second this allows about 20 attempts.
constexpr auto kRetryPause = std::chrono::milliseconds(50);

// Owns one descriptor, with -1 for none. A move leaves -1 behind, so only one object closes it.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Without this test, a move onto itself would close the descriptor and lose it.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The rendezvous of one data folder in the user's private runtime folder: the
// folder's path may be long, on a synced drive or read-only; the runtime folder is
// local, per user and 0700.
struct Rendezvous {
  fs::path lock, socket;
};

// Different spellings of one folder have to give the same key, so links and ".." are resolved
// first; where that fails, the path is only tidied as text. 32 hex digits of the digest keep the
// file names short however long the folder's path is.
std::string folder_key(const fs::path& data_dir) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(data_dir, ec);
  if (ec) canonical = data_dir.lexically_normal();
  std::unique_ptr<gchar, decltype(&g_free)> digest(
      g_compute_checksum_for_string(G_CHECKSUM_SHA256, canonical.c_str(), -1), g_free);
  return std::string(digest.get()).substr(0, 32);
}

// Copies the path with its NUL and does not check the length. acquire has already refused paths
// that do not fit in sun_path.
sockaddr_un socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// Call only while holding the lock, or the unlink would take away a live holder's socket. Returns
// an invalid descriptor on failure.
UniqueFd listen_on(const fs::path& path) {
  ::unlink(path.c_str());  // left by a holder that crashed; we hold the lock now
  // Non-blocking, so that the accept loop in serve_hand_overs ends with EAGAIN and does not stall
  // the main loop.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fd;
  const sockaddr_un address = socket_address(path);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 8) != 0) {
    fd.reset();
  }
  return fd;
}

// Connects to the holder; an invalid fd while it is not listening (yet).
UniqueFd connect_to(const fs::path& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  const sockaddr_un address = socket_address(path);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fd.reset();
  return fd;
}

// True once the holder has answered on `fd` before `deadline`.
bool holder_answered(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string reply;
  char buffer[16];
  // The answer may come in pieces, such as "o" and then "k\n", so bytes are gathered until there
  // are three. The time left is worked out afresh each round, so neither pieces nor signals
  // stretch the deadline.
  while (reply.size() < sizeof kReady - 1) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  return reply.starts_with(kReady);
}

// The user's private runtime folder (read afresh: GLib remembers the first answer).
fs::path runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute path counts; an unset, empty or relative value falls back to the user's cache
  // folder.
  if (runtime && *runtime == '/') return runtime;
  return g_get_user_cache_dir();
}

}  // namespace

struct InstanceClaim::State {
  UniqueFd lock;
  UniqueFd listener;
  fs::path socket_path;
  guint source = 0;
  std::function<void()> bring_forward;

  ~State() {
    // The source goes first, because its callback uses this object and the listener. The socket
    // file is removed while the lock is still held, as members are destroyed only after this body;
    // a new holder's socket cannot be hit.
    if (source) g_source_remove(source);
    if (listener) ::unlink(socket_path.c_str());
  }
};

InstanceClaim::InstanceClaim(Outcome outcome, std::string detail, std::unique_ptr<State> state)
    : outcome_(outcome), detail_(std::move(detail)), state_(std::move(state)) {}
// Moving a claim moves only the pointer to its State. The State keeps its address, which the GLib
// source relies on.
InstanceClaim::InstanceClaim(InstanceClaim&&) noexcept = default;
InstanceClaim& InstanceClaim::operator=(InstanceClaim&&) noexcept = default;
InstanceClaim::~InstanceClaim() = default;

// Only a Claimed result carries a State. `wait` covers the retries and the holder's answer
// together, not each one.
InstanceClaim InstanceClaim::acquire(const fs::path& data_dir, std::chrono::milliseconds wait) {
  const fs::path folder = runtime_dir() / "tessary";
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return InstanceClaim(Outcome::Unguarded, "cannot create " + folder.string() + ": " + std::strerror(errno), nullptr);
  }
  const std::string key = folder_key(data_dir);
  const Rendezvous rendezvous{folder / (key + ".lock"), folder / (key + ".sock")};
  // The path needs room for its NUL: where sun_path has 108 bytes, 107 characters fit and 108 are
  // refused.
  if (rendezvous.socket.native().size() >= sizeof(sockaddr_un::sun_path)) {
    return InstanceClaim(Outcome::Unguarded, "runtime folder path too long: " + folder.string(), nullptr);
  }

  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The file stays on disk; the claim is the lock on it, which the kernel drops when the
    // holder's descriptor closes, even after a crash. O_CLOEXEC keeps programs the holder starts
    // from carrying the lock on.
    UniqueFd lock(::open(rendezvous.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) {
      return InstanceClaim(Outcome::Unguarded, "cannot open " + rendezvous.lock.string() + ": " + std::strerror(errno),
                           nullptr);
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto state = std::make_unique<State>();
      state->lock = std::move(lock);
      state->socket_path = rendezvous.socket;
      // Without a listener the folder stays claimed; later starts then wait and give up.
      state->listener = listen_on(rendezvous.socket);
      return InstanceClaim(Outcome::Claimed, {}, std::move(state));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return InstanceClaim(Outcome::Unguarded, std::string("cannot lock: ") + std::strerror(errno), nullptr);
    }
    // Held: the holder may still be between its lock and its listener, or be ending.
    if (UniqueFd peer = connect_to(rendezvous.socket)) {
      // A connection alone proves little, since the kernel completes it from the backlog before
      // the holder accepts it. Only the answer shows that the holder's main loop is running.
      if (holder_answered(peer.get(), deadline)) return InstanceClaim(Outcome::HandedOver, {}, nullptr);
      return InstanceClaim(Outcome::HolderSilent, "the running instance did not answer", nullptr);
    }
    // Tested after an attempt, so even a wait of zero tries the lock and the socket once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return InstanceClaim(Outcome::HolderSilent, "the running instance does not listen", nullptr);
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

void InstanceClaim::serve_hand_overs(std::function<void()> bring_forward) {
  // The outcome is tested first because the other outcomes have no state to look at. A second call
  // changes nothing.
  if (outcome_ != Outcome::Claimed || !state_->listener || state_->source) return;
  state_->bring_forward = std::move(bring_forward);
  state_->source = g_unix_fd_add(
      state_->listener.get(), G_IO_IN,
      +[](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* state = static_cast<State*>(data);
        // One wake-up may stand for several waiting starts, so all are taken. With two waiting,
        // bring_forward runs twice and each gets its own answer.
        for (;;) {
          UniqueFd peer(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
          if (!peer) break;  // EAGAIN: all taken
          // Runs before the answer is sent, so the later start is still alive until bring_forward
          // has returned, unless its own wait runs out.
          if (state->bring_forward) state->bring_forward();
          // The later start ends once it reads this; it may already have gone.
          [[maybe_unused]] const ssize_t sent = ::send(peer.get(), kReady, sizeof kReady - 1, MSG_NOSIGNAL);
        }
        return G_SOURCE_CONTINUE;
      },
      state_.get());
}

}  // namespace tessary::platform
