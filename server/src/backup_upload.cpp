#include "backup_upload.h"

#include <simdjson.h>

#include "messages.h"

namespace tessary::server {

namespace {

namespace od = simdjson::ondemand;

constexpr std::string_view kEnvelopeFormat = "tessary-envelope";
constexpr std::size_t kClientVersionMax = 64;
constexpr std::int64_t kCountMax = 100'000'000;
// Levels of nesting allowed inside an envelope (the request object and the envelope count as two).
constexpr std::size_t kMaxDepth = 10;

struct Refused {
  std::string_view message;
};

// One parser per worker thread, grown to the largest body seen.
od::parser& parser_for(std::size_t size) {
  thread_local od::parser parser;
  if (parser.capacity() < size) {
    if (parser.allocate(size, kMaxDepth) != simdjson::SUCCESS) throw std::bad_alloc();
  }
  return parser;
}

// Reads a value to its end, so that every part of it is checked (the parser only
// checks the brackets of what it skips). Nested deeper than the limit is refused.
// Strings are unescaped (which checks their escapes) only when `unescape` is set:
// a ciphertext has no escapes, and copying it out would only cost time.
void check_value(od::value value, std::size_t depth, bool unescape) {
  if (depth > kMaxDepth) throw Refused{msg::kNotEnvelope};
  switch (value.type()) {
    case od::json_type::object:
      for (auto field : value.get_object()) {
        (void)field.unescaped_key().value();
        check_value(field.value(), depth + 1, unescape);
      }
      break;
    case od::json_type::array:
      for (auto element : value.get_array()) check_value(element.value(), depth + 1, unescape);
      break;
    case od::json_type::string:
      if (unescape) (void)value.get_string().value();
      else (void)value.get_raw_json_string().value();
      break;
    case od::json_type::number: (void)value.get_number().value(); break;
    case od::json_type::boolean: (void)value.get_bool().value(); break;
    case od::json_type::null:
      if (!value.is_null().value()) throw Refused{msg::kNotEnvelope};
      break;
  }
}

void check_envelope(od::object& envelope, bool unescape) {
  bool format_ok = false, has_ciphertext = false;
  for (auto field : envelope) {
    const std::string_view key = field.unescaped_key();
    od::value value = field.value();
    if (key == "format") {
      format_ok = value.type() == od::json_type::string && value.get_string().value() == kEnvelopeFormat;
    } else {
      if (key == "ciphertext") has_ciphertext = value.type() == od::json_type::string;
      check_value(value, 2, unescape);
    }
  }
  if (!format_ok || !has_ciphertext) throw Refused{msg::kNotEnvelope};
}

// Checks an envelope object and answers its text as it appears in the input.
std::string_view envelope_text(od::object envelope) {
  check_envelope(envelope, false);
  envelope.reset();
  const std::string_view text = envelope.raw_json();
  // Raw control bytes are not JSON inside strings (the parser does not look inside
  // strings it does not unescape), and a NUL could not be stored as text.
  bool has_escapes = false, in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (in_string) {
      if (c == '\\') has_escapes = true, ++i;
      else if (c == '"') in_string = false;
      else if (c < 0x20) throw Refused{msg::kNotEnvelope};
    } else if (c == '"') {
      in_string = true;
    } else if (c < 0x20 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      throw Refused{msg::kNotEnvelope};
    }
  }
  if (has_escapes) {
    envelope.reset();
    check_envelope(envelope, true);
  }
  return text;
}

std::int64_t count_of(od::value value) {
  if (value.type() == od::json_type::null) return 0;
  if (value.type() != od::json_type::number) throw Refused{msg::kBadCounts};
  std::int64_t n = 0;
  if (value.get_int64().get(n) != simdjson::SUCCESS || n < 0 || n > kCountMax) throw Refused{msg::kBadCounts};
  return n;
}

bool is_sha_text(std::string_view s) {
  if (s.empty()) return true;
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Nothing follows the value just read.
bool at_end(od::document& doc) {
  const char* next = nullptr;
  return doc.current_location().get(next) != simdjson::SUCCESS;
}

// The text with the zero bytes the parser may read past its end.
std::string padded_copy(std::string_view text) {
  std::string copy;
  copy.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  copy.append(text).append(simdjson::SIMDJSON_PADDING, '\0');
  return copy;
}

void read(std::string_view body, BackupUpload& upload) {
  upload.storage = padded_copy(body);
  od::document doc = parser_for(body.size()).iterate(upload.storage.data(), body.size(), upload.storage.size());
  od::object request;
  if (doc.get_object().get(request) != simdjson::SUCCESS) throw Refused{msg::kBadJson};
  bool has_envelope = false, from_string = false;
  std::string inner_text;
  for (auto field : request) {
    const std::string_view key = field.unescaped_key();
    od::value value = field.value();
    if (key == "encryptedBlob") {
      has_envelope = false;
      if (value.type() == od::json_type::object) {
        const std::string_view text = envelope_text(value.get_object());
        upload.envelope_offset = static_cast<std::size_t>(text.data() - upload.storage.data());
        upload.envelope_size = text.size();
      } else if (value.type() == od::json_type::string) {
        // Also taken: the envelope as JSON text inside a string. Its text replaces the
        // body as what the upload keeps, once the body has been read to its end.
        std::string inner = padded_copy(value.get_string().value());
        const std::size_t inner_size = inner.size() - simdjson::SIMDJSON_PADDING;
        od::parser inner_parser;
        if (inner_parser.allocate(inner_size, kMaxDepth) != simdjson::SUCCESS) throw std::bad_alloc();
        od::document inner_doc = inner_parser.iterate(inner.data(), inner_size, inner.size());
        od::object envelope;
        if (inner_doc.get_object().get(envelope) != simdjson::SUCCESS) throw Refused{msg::kNotEnvelope};
        const std::string_view text = envelope_text(envelope);
        if (!at_end(inner_doc)) throw Refused{msg::kNotEnvelope};
        inner_text = std::string(text);
      } else {
        throw Refused{msg::kNotEnvelope};
      }
      has_envelope = true;
      from_string = !inner_text.empty();
    } else if (key == "itemCount") {
      upload.item_count = count_of(value);
    } else if (key == "identityCount") {
      upload.identity_count = count_of(value);
    } else if (key == "clientVersion") {
      if (value.type() == od::json_type::string) upload.client_version = std::string(value.get_string().value());
    } else if (key == "baseSha256") {
      if (value.type() == od::json_type::null) {
        upload.base_sha256.reset();
        continue;
      }
      std::string_view base;
      if (value.type() != od::json_type::string || value.get_string().get(base) != simdjson::SUCCESS || !is_sha_text(base)) {
        throw Refused{msg::kBadBase};
      }
      upload.base_sha256 = std::string(base);
    }
  }
  if (!at_end(doc)) throw Refused{msg::kBadJson};
  if (!has_envelope) throw Refused{msg::kNotEnvelope};
  if (code_points(upload.client_version) > kClientVersionMax) throw Refused{msg::kBadClientVersion};
  for (unsigned char c : upload.client_version) {
    if (c < 0x20) throw Refused{msg::kBadClientVersion};
  }
  if (from_string) {
    upload.storage = std::move(inner_text);
    upload.envelope_offset = 0;
    upload.envelope_size = upload.storage.size();
  }
}

}  // namespace

std::variant<BackupUpload, std::string_view> read_backup_upload(std::string_view body) {
  try {
    std::variant<BackupUpload, std::string_view> result;
    read(body, std::get<BackupUpload>(result));
    return result;
  } catch (const Refused& refused) {
    return refused.message;
  } catch (const simdjson::simdjson_error& e) {
    // Depth beyond the limit inside the envelope is the envelope's fault; the rest is malformed JSON.
    return e.error() == simdjson::DEPTH_ERROR ? msg::kNotEnvelope : msg::kBadJson;
  }
}

}  // namespace tessary::server
