// Freed memory of the host's own heap is overwritten before it goes back to the
// allocator. Vault contents pass through many short-lived buffers on their way
// through a call (the bridge's request text, the JSON parser's token buffer, the
// argument and answer values, a string's old buffer when it grew); wiping each
// where it dies leaves no copy behind after the call is answered or the vault is
// locked. Memory of C libraries (GLib, the web engine) is not covered; the
// bridges wipe what they receive from there themselves.
#include <malloc.h>

#include <cstdlib>
#include <new>

#include <openssl/crypto.h>

namespace {

void wipe_and_free(void* p) noexcept {
  if (!p) return;
  // The whole block: a string that shrank or moved its text keeps old bytes past its size.
  OPENSSL_cleanse(p, ::malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void operator delete(void* p) noexcept { wipe_and_free(p); }
void operator delete[](void* p) noexcept { wipe_and_free(p); }
void operator delete(void* p, std::size_t) noexcept { wipe_and_free(p); }
void operator delete[](void* p, std::size_t) noexcept { wipe_and_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { wipe_and_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { wipe_and_free(p); }
