# "pass fail" from node's TAP summary on stdin, with cancelled tests (a test or
# file that ran out of time) counted as failed; nothing when there is no summary.
# Sourced by scripts/test-all.sh.
tap_counts() {
  awk '/^# pass /{p=$3} /^# fail /{f=$3} /^# cancelled /{c=$3}
       END{if (p != "" && f != "") print p, f + c}'
}

# Each failed test at any depth with its location and error text, so that a
# run whose log is not kept still tells what failed and why; a parent that
# failed only through its subtests is left out. At most 40 lines of error each.
tap_failures() {
  awk '
    function flush() {
      if (name != "" && type != "subtestsFailed") { print name; if (body != "") printf "%s", body }
      name = ""; body = ""; type = ""; in_error = 0
    }
    /^ *not ok [0-9]+ - / { flush(); name = $0; lines = 0; next }
    name == "" { next }
    /^ *\.\.\.$/ { flush(); next }
    {
      line = $0; key = line; sub(/^ */, "", key)
      indent = length(line) - length(key)
      if (key ~ /^failureType:/) { type = key; sub(/^failureType: *'\''?/, "", type); sub(/'\''$/, "", type) }
      if (in_error && indent <= error_indent) in_error = 0
      if (key ~ /^(location|error):/) { in_error = (key ~ /^error:/); error_indent = indent; body = body line "\n"; next }
      if (in_error && lines++ < 40) body = body line "\n"
    }
    END { flush() }'
}
