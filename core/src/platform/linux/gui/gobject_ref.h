/*
 * Wraps GLib's release functions as unique_ptr deleters, so that object references, strings,
 * errors and byte blocks are released on scope exit.
 */
#pragma once
// Owning pointers for GLib-managed objects.
#include <glib-object.h>

#include <memory>

namespace tessary::gui {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
// Takes over a reference the caller already holds and adds none; a borrowed pointer needs
// g_object_ref first.
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GChars = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes) g_bytes_unref(bytes);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

}  // namespace tessary::gui
