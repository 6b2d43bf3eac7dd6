#pragma once
// A long argument the window's page sends in parts, each its own message, ahead of
// the call that uses it: no one message then holds the page's thread for long.
// Part messages are {"kind":"part","upload":N,"seq":I} with the text framed after
// them; the call names the upload ("upload":N) and the argument ("rawArg").
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

class UploadParts {
 public:
  // Far above a vault of 10,000 items (about 10 MB of envelope text).
  static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;
  // Uploads a page left unfinished (it was reloaded) give way to newer ones.
  static constexpr std::size_t kMaxOpen = 4;

  explicit UploadParts(std::size_t max_bytes = kMaxBytes) : max_bytes_(max_bytes) {}

  // Appends part `seq` of upload `id`; part 0 starts it afresh. False, and the upload
  // is dropped, for a part out of order or past the size limit.
  bool add(std::int64_t id, std::int64_t seq, std::string_view text);

  // The joined text of upload `id`, which is then closed; nullopt for an unknown one.
  std::optional<std::string> take(std::int64_t id);

  std::size_t open() const { return open_.size(); }

 private:
  struct Upload {
    std::int64_t id;
    std::int64_t next;
    std::string text;
  };
  std::vector<Upload>::iterator find(std::int64_t id);
  std::size_t max_bytes_;
  std::vector<Upload> open_;  // oldest first
};

}  // namespace tessary
