#!/usr/bin/env bash
# The commands the documents show, run as shown on a fresh account against the installed suite:
# the README's example session (each command a process of its own, its output compared line for
# line, /home/ann standing for the account's home), then the README's settings-command examples
# and the EXAMPLES of every manual page, each of which must end with status 0 and print no
# "Error:" line. The account is a scratch HOME with the per-user XDG folders unset, as a new
# user has them (the runtime and all-users folders in the scratch folder too), and a virtual X
# server for the recorder; without Xvfb the test is skipped (status 77).
# Usage: docs_commands_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
scratch=$(mktemp -d)
xvfb=""
cleanup() {
  # The recorder the session started ends with /exit; the server with its process.
  [ -x "$scratch/prefix/bin/KVCmd" ] && (cd "$scratch" && "$scratch/prefix/bin/KVCmd" /exit) >/dev/null 2>&1
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null

exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 320x240x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || { echo "SKIP: Xvfb did not start"; exit 77; }

# A fresh account: its own home, nothing configured, the installed programs on PATH.
home=$scratch/home
mkdir -p "$home/work" "$scratch/run" "$scratch/etc/xdg"
chmod 700 "$scratch/run"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_DOCUMENTS_DIR XAUTHORITY MANPATH \
      KV_PLAYER_LOG KV_RECORDER_IDLE_SECONDS KV_RECORDER_NO_SHM
export HOME=$home XDG_RUNTIME_DIR=$scratch/run XDG_CONFIG_DIRS=$scratch/etc/xdg
export DISPLAY=:$(tr -d '\n' <"$scratch/display") PATH=$scratch/prefix/bin:/usr/bin:/bin
cd "$home/work"

# run COMMAND: runs it as its own shell process in ~/work, with nothing on standard input; sets
# $out (standard output), $err and $status.
run() {
  status=0
  out=$(bash -c "$1" </dev/null 2>"$scratch/stderr") || status=$?
  err=$(cat "$scratch/stderr")
}
# expect_clean WHERE COMMAND: status 0, nothing on standard error, no "Error:" line.
expect_clean() {
  run "$2"
  if [ "$status" -ne 0 ] || [ -n "$err" ] || grep -q '^Error:' <<<"$out"; then
    fail "$1: \`$2\` ended with $status:"$'\n'"$out"$'\n'"$err"
  fi
}

# ---- The README's example session ----
session=$(awk '/^Example session/ { found = 1; next }
               found && /^    / { print substr($0, 5); started = 1; next }
               found && started && !/^$/ { exit }' "$src/README.md")
[ -n "$session" ] || fail "README.md has no example session"
command="" expected="" commands=0
check_command() {
  [ -n "$command" ] || return 0
  run "$command"
  local want=${expected//\/home\/ann/$home}
  [ "$out" = "${want%$'\n'}" ] && [ -z "$err" ] ||
    fail "README session: \`$command\` printed"$'\n'"$out"$'\n'"$err"$'\n'"instead of"$'\n'"$want"
  commands=$((commands + 1))
}
while IFS= read -r line; do
  if [[ $line == '$ '* ]]; then
    check_command
    command=${line#\$ } expected=""
  else
    expected+=$line$'\n'
  fi
done <<<"$session"
check_command
[ -s "$home/Documents/NW Kavrel Exports/Movie.avi" ] || fail "the session exported no Movie.avi"

# ---- The README's settings-command examples ----
# The block after the settings command's heading; `watch` runs until it is stopped.
examples=$(awk '/^### xmlsettings, the settings command/ { found = 1; next }
                found && /^    / { print substr($0, 5); started = 1; next }
                found && started && !/^$/ { exit }' "$src/README.md")
[ -n "$examples" ] || fail "README.md has no settings-command examples"
while IFS= read -r line; do
  if [[ $line == *" watch "* ]]; then
    run "timeout 1 $line"
    [ "$status" -eq 124 ] || fail "README: \`$line\` ended with $status instead of watching: $err"
  else
    expect_clean "README" "$line"
  fi
done <<<"$examples"

# ---- The EXAMPLES of every manual page ----
for page in "$src"/docs/man/*.1; do
  while IFS= read -r line; do
    [ -n "$line" ] && expect_clean "$(basename "$page")" "$line"
  done < <(awk '/^\.SH / { inside = ($0 == ".SH EXAMPLES"); next }
                inside && /^\.nf/ { shown = 1; next }
                /^\.fi/ { shown = 0; next }
                inside && shown' "$page" |
           sed -e 's/\\-/-/g' -e 's/\\(aq/'"'"'/g' -e 's/\\(dq/"/g' -e 's/\\e/\\/g' -e 's/\\&//g')
done
echo "README session ($commands commands), settings examples and manual page examples: ok"
