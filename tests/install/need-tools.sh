# shellcheck shell=bash
# Sourced by the checks in this folder. `need_tools TOOL...` returns when every tool is on the
# PATH; otherwise it names the missing ones and exits 77, which CTest counts as a skip, or 1
# when CI is set, where a missing tool is a failure.
need_tools() {
  local missing=() tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  ((${#missing[@]} == 0)) && return 0
  if [[ -n ${CI:-} ]]; then
    echo "FAIL: missing ${missing[*]} (bash tools/install-deps.sh build check package installs it)"
    exit 1
  fi
  echo "SKIPPED: missing ${missing[*]} (bash tools/install-deps.sh build check package installs it)"
  exit 77
}

# Prints the differences between the expected list in the file $1 and the list on standard
# input, and fails when there are any.
same_list() {
  local expected=$1 actual
  actual=$(mktemp)
  cat >"$actual"
  if ! diff -u --label expected --label actual "$expected" "$actual"; then
    rm -f "$actual"
    return 1
  fi
  rm -f "$actual"
}
