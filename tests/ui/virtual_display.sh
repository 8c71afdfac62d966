# Sourced by the end-to-end tests that start the program on a display of their
# own: a work folder removed on exit together with the program and the display
# they started, a wait that polls a condition, and a free virtual display
# (1280 x 800 unless screen_size says otherwise).
work=$(mktemp -d)
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() { # command... : retried for up to 10 s
  for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

start_virtual_display() { # sets DISPLAY; the caller's fail() ends the test
  for _ in $(seq 20); do
    n=$((500 + RANDOM % 400))
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 "${screen_size:-1280x800}x24" -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    export DISPLAY=:$n
    wait_for xdpyinfo && break
    kill "$xvfb" 2>/dev/null || true; xvfb=
  done
  [ -n "${xvfb:-}" ] || fail "no virtual display"
}
