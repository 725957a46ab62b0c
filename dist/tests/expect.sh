# Sourced by the install and uninstall tests: one line a check, "ok" or
# "FAIL", with the failures counted in $failures.
failures=0
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; failures=$((failures + 1)); }
expect() {  # description, command...
  local d="$1"; shift
  if "$@"; then ok "$d"; else bad "$d"; fi
}

# needs_nobody WHAT: the case runs as root with the user nobody beside it;
# elsewhere it is skipped, saying what it would have done. A test that
# needs more for nobody defines needs_nobody again, around this one.
skip_without_nobody() {
  if [ "$(id -u)" != 0 ] || ! command -v runuser >/dev/null 2>&1 || ! id nobody >/dev/null 2>&1; then
    echo "needs root, runuser and the user nobody to $1: skipped"
    exit 77
  fi
}
needs_nobody() { skip_without_nobody "$1"; }
