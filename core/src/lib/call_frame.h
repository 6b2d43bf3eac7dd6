#pragma once
#include <string>

#include "lib/dispatcher.h"

namespace tessary {

// A page call crosses a bridge as one text: the call's JSON and, when one text
// argument is long (a saved vault is megabytes of envelope text), a newline and
// that argument verbatim, named by the head's "rawArg". The long text then skips a
// second JSON encoding on the page and the JSON parser here. A text argument may be
// given as its UTF-8 bytes (a Blob or a Uint8Array); it then always travels verbatim.

// Page-side script defining `splitCall(message)` → {call, raw}: the call to send as
// JSON (naming "rawArg" when raw is set) and the argument (a string, Blob or Uint8Array) that
// follows it; and `hostReply(answer)` → {value, notWritten} or a thrown error text.
// Both bridges use it.
extern const char* const kCallFrameScript;

// The call object of a framed text, the verbatim argument put back into "args";
// a plain JSON text is parsed as it is. Malformed input (a verbatim argument that
// is not UTF-8 included) gives a discarded value.
Json parse_framed_call(std::string text);

}  // namespace tessary
