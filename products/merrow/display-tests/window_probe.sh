# Shared by the window checks (sourced): `fail` ends the check (killing $pid when set) and
# `check_window` waits until the window titled "Merrow" is mapped at 1440 x 900 with a
# 990 x 690 minimum in its size hints, failing at once if $pid ends first.

fail() {
  echo "${check_name:-window check}: $*" >&2
  [ -z "${pid:-}" ] || kill -KILL "$pid" 2>/dev/null || true
  exit 1
}

check_window() {
  # The title, the size and the size hints reach the server in separate requests: wait until
  # all three are there, so a busy machine is not read half way.
  i=0
  id=""
  while [ $i -lt 600 ]; do
    id=$(xwininfo -root -tree 2>/dev/null | awk '/"Merrow"/ {print $1; exit}')
    if [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q "Width: 1440" &&
       xwininfo -id "$id" 2>/dev/null | grep -q "Height: 900" &&
       xprop -id "$id" WM_NORMAL_HINTS 2>/dev/null | grep -q "minimum size: 990 by 690"; then
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || { pid=""; fail "merrow ended before its window was mapped"; }
    sleep 0.1
    i=$((i + 1))
  done
  [ -n "$id" ] || fail "no window titled Merrow"
  xwininfo -id "$id" | grep -q "Width: 1440" || fail "width is not 1440"
  xwininfo -id "$id" | grep -q "Height: 900" || fail "height is not 900"
  xprop -id "$id" WM_NORMAL_HINTS | grep -q "minimum size: 990 by 690" || fail "no 990 x 690 minimum"
}
