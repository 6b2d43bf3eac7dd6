# "pass fail" from node's TAP summary on stdin, with cancelled tests (a test or
# file that ran out of time) counted as failed; nothing when there is no summary.
# Sourced by scripts/test-all.sh.
tap_counts() {
  awk '/^# pass /{p=$3} /^# fail /{f=$3} /^# cancelled /{c=$3}
       END{if (p != "" && f != "") print p, f + c}'
}
