/*
 * Joins message parts into whole texts, several uploads side by side, each accepting only the part
 * number it expects next.
 */
#include "lib/upload_parts.h"

#include <algorithm>
#include <utility>

namespace tessary {

std::vector<UploadParts::Upload>::iterator UploadParts::find(std::int64_t id) {
  return std::find_if(open_.begin(), open_.end(), [id](const Upload& u) { return u.id == id; });
}

bool UploadParts::add(std::int64_t id, std::int64_t seq, std::string_view text) {
  auto at = find(id);
  if (seq == 0) {
    if (at != open_.end()) open_.erase(at);
    // The front entry is the oldest. Erasing shifts the others, so the iterator is taken anew
    // after the push.
    if (open_.size() >= kMaxOpen) open_.erase(open_.begin());
    open_.push_back(Upload{id, 0, {}});
    at = open_.end() - 1;
  }
  // The stored text never exceeds max_bytes_, so this subtraction cannot wrap, whereas adding the
  // two sizes could.
  if (at == open_.end() || at->next != seq || text.size() > max_bytes_ - at->text.size()) {
    if (at != open_.end()) open_.erase(at);
    return false;
  }
  at->text.append(text);
  ++at->next;
  return true;
}

std::optional<std::string> UploadParts::take(std::int64_t id) {
  const auto at = find(id);
  if (at == open_.end()) return std::nullopt;
  std::string text = std::move(at->text);
  open_.erase(at);
  return text;
}

}  // namespace tessary
