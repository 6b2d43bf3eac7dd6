/*
 * Checks that one InstanceClaim at a time holds a data folder and that a later start hands over to
 * it. Later starts are further acquire calls in this same process, on a second thread when the
 * holder has to answer. The holder answers only while the test thread turns the default GLib main
 * context; otherwise the later start waits out its limit and reports HolderSilent. The sockets
 * live below XDG_RUNTIME_DIR, which each test points into its own folder.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/single_instance.h"
#include "test_env.h"

namespace tessary::platform {
namespace {

using namespace std::chrono_literals;
using tessary::testing::ScopedEnv;
using tessary::testing::TempDir;
namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_RUNTIME_DIR", (tmp.path() / "runtime").string());
    fs::create_directories(folder_a);
    fs::create_directories(folder_b);
  }

  // A later start on another thread, while this thread runs the main loop as the window's would.
  InstanceClaim::Outcome later_start(const fs::path& folder, std::chrono::milliseconds wait = 10s) {
    std::atomic<bool> done = false;
    std::optional<InstanceClaim::Outcome> outcome;
    std::thread other([&] {
      // Only the outcome is kept; the claim itself ends with this statement. The outcome is
      // written before done is set and read after the join, so it needs no lock.
      outcome = InstanceClaim::acquire(folder, wait).outcome();
      done = true;
    });
    while (!done) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
    other.join();
    return *outcome;
  }

  TempDir tmp;
  ScopedEnv env;
  // Both folders have the same last name, so claims must be told apart by the whole path. tmp is
  // declared first because these initialisers use it.
  fs::path folder_a = tmp.path() / "a" / "Tessary-data", folder_b = tmp.path() / "b" / "Tessary-data";
};

TEST_F(SingleInstanceTest, ALaterStartOnTheSameFolderHandsOverAndTheHolderComesForward) {
  InstanceClaim holder = InstanceClaim::acquire(folder_a);
  ASSERT_EQ(holder.outcome(), InstanceClaim::Outcome::Claimed) << holder.detail();
  int brought_forward = 0;
  holder.serve_hand_overs([&] { ++brought_forward; });

  EXPECT_EQ(later_start(folder_a), InstanceClaim::Outcome::HandedOver);
  // The same folder spelt another way is the same folder.
  EXPECT_EQ(later_start(folder_a / ".." / "Tessary-data"), InstanceClaim::Outcome::HandedOver);
  // One call for each of the two hand-overs.
  EXPECT_EQ(brought_forward, 2);

  InstanceClaim other_folder = InstanceClaim::acquire(folder_b);
  EXPECT_EQ(other_folder.outcome(), InstanceClaim::Outcome::Claimed) << "another data folder runs beside it";
}

TEST_F(SingleInstanceTest, AHolderThatNeverAnswersStopsTheLaterStartInsteadOfRunningBesideIt) {
  InstanceClaim holder = InstanceClaim::acquire(folder_a);
  ASSERT_EQ(holder.outcome(), InstanceClaim::Outcome::Claimed);
  // Its main loop never runs: the connection waits in the backlog unanswered.
  const InstanceClaim later = InstanceClaim::acquire(folder_a, 300ms);
  EXPECT_EQ(later.outcome(), InstanceClaim::Outcome::HolderSilent);
}

TEST_F(SingleInstanceTest, TheClaimEndsWithItsHolderAndASocketLeftByACrashIsReplaced) {
  const fs::path runtime = tmp.path() / "runtime" / "tessary";
  fs::path socket;
  {
    InstanceClaim holder = InstanceClaim::acquire(folder_a);
    ASSERT_EQ(holder.outcome(), InstanceClaim::Outcome::Claimed);
    for (const auto& entry : fs::directory_iterator(runtime)) {
      if (entry.path().extension() == ".sock") socket = entry.path();
    }
    ASSERT_FALSE(socket.empty());
  }
  EXPECT_FALSE(fs::exists(socket)) << "a clean end removes the socket";
  // An ordinary file is enough: binding a socket to a path that exists fails, so the next claim
  // has to clear it away first.
  testing::write_file(socket, "");  // a crash leaves it; the lock died with the process

  InstanceClaim next = InstanceClaim::acquire(folder_a, 300ms);
  ASSERT_EQ(next.outcome(), InstanceClaim::Outcome::Claimed);
  // Serving again shows that the replaced socket really accepts connections, not just that the
  // claim was granted.
  next.serve_hand_overs([] {});
  EXPECT_EQ(later_start(folder_a), InstanceClaim::Outcome::HandedOver);
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderTheWindowStillStarts) {
  // A file in the folder's place means no lock or socket can be made below it. The result is
  // Unguarded with a reason in detail(), not an exception.
  testing::write_file(tmp.path() / "runtime-is-a-file", "");
  env.set("XDG_RUNTIME_DIR", (tmp.path() / "runtime-is-a-file").string());
  const InstanceClaim claim = InstanceClaim::acquire(folder_a, 300ms);
  EXPECT_EQ(claim.outcome(), InstanceClaim::Outcome::Unguarded);
  EXPECT_FALSE(claim.detail().empty());
}

}  // namespace
}  // namespace tessary::platform
