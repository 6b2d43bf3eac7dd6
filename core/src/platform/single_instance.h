#pragma once
// One running window per data folder: two processes writing the same vault
// lose each other's writes. The first start claims the folder for its whole
// life; a later start with the same folder asks the holder to bring its window
// forward and then ends.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tessary::platform {

class InstanceClaim {
 public:
  enum class Outcome {
    Claimed,       // this process holds the folder
    HandedOver,    // another process holds it and has come forward
    HolderSilent,  // another process holds it but did not answer in time
    Unguarded,     // no claim possible here (no runtime folder); runs without one
  };

  // Claims `data_dir`, or hands over to the process holding it, waiting at most
  // `wait` for its answer (it answers once its main loop runs).
  static InstanceClaim acquire(const std::filesystem::path& data_dir,
                               std::chrono::milliseconds wait = std::chrono::seconds(15));

  InstanceClaim(InstanceClaim&&) noexcept;
  InstanceClaim& operator=(InstanceClaim&&) noexcept;
  ~InstanceClaim();

  Outcome outcome() const { return outcome_; }
  // Why the outcome is HolderSilent or Unguarded, for the console.
  const std::string& detail() const { return detail_; }
  // Claimed only: runs `bring_forward` on the default GLib main context each
  // time a later start hands over to this process.
  void serve_hand_overs(std::function<void()> bring_forward);

  struct State;

 private:
  InstanceClaim(Outcome outcome, std::string detail, std::unique_ptr<State> state);
  Outcome outcome_;
  std::string detail_;
  std::unique_ptr<State> state_;
};

}  // namespace tessary::platform
