#!/usr/bin/env bash
# The Windows programs give the bytes the Linux ones give for the same inputs: KVCmd's usage and
# refusals, the templates it exports, the lines and exit codes of its road through the stand-in
# servers, the registration tool's file, and the settings files the store writes (KVCmd's own
# and those of the settings command). Console lines end in CR LF on Windows and are compared
# without the CR; files are compared as they are. The one line that names a full path (each
# system names its folders its own way) has the path replaced by FOLDER on both sides.
# Usage: same_output_test.sh LINUX_BUILD WINDOWS_BUILD
# Exit 77 (skipped) when the Linux build lacks the programs; scripts/test windows builds them.
set -euo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
for program in standin/KVCmd bin/AddRecordToVantrelServerXml bin/xmlsettings; do
  if [ ! -x "$linux/$program" ]; then
    echo "no $linux/$program: build the default preset's standin_install,"
    echo "AddRecordToVantrelServerXml and xmlsettings first"
    exit 77
  fi
done
work=$(mktemp -d)
# Windows runs in a Wine prefix of its own (kept in the build tree, made on the first run), so
# that nothing the test suites leave in theirs counts, and what this script writes is its alone.
export WINEPREFIX=$windows/wine-prefix-compare WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  KV_NO_MESSAGE_BOX=1
unset DISPLAY WAYLAND_DISPLAY
finish() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
wine cmd /c exit >/dev/null 2>&1 || true
win_user=$(find "$WINEPREFIX/drive_c/users" -mindepth 3 -maxdepth 3 -path '*/AppData/Roaming' \
  ! -path '*/Public/*' | head -n 1)
win_common=$WINEPREFIX/drive_c/ProgramData
[ -d "$win_user" ] || { echo "no application-data folder in $WINEPREFIX"; exit 1; }
rm -rf "$win_user/Nortwick" "$win_common/Nortwick" "$win_common/Vantrel"

# Linux writes where the XDG variables say, inside $work.
mkdir -p "$work/home" "$work/config" "$work/etc" "$work/data" "$work/run" "$work/state" \
  "$work/linux" "$work/windows"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CONFIG_DIRS=$work/etc XDG_DATA_HOME=$work/data

# KVCmd on each side with the stand-in servers beside it, as installed.
cp -r "$linux/standin/." "$work/linux/"
cp "$windows/standin/KVCmd.exe" "$windows/standin/KVAPI.dll" "$windows/standin/KVPLAYERAPI.dll" \
  "$work/windows/"
cp "$linux/bin/AddRecordToVantrelServerXml" "$linux/bin/xmlsettings" "$work/linux/"
cp "$windows/bin/AddRecordToVantrelServerXml.exe" "$windows/bin/xmlsettings.exe" "$work/windows/"

failures=0
# run SIDE PROGRAM ARGS... (standard input from $work/stdin when it exists): the console text,
# without CR and with full paths replaced, and the exit code, in $work/SIDE.out.
run() {
  local side=$1 program=$2 code=0 input=/dev/null
  shift 2
  [ -e "$work/stdin" ] && input=$work/stdin
  if [ "$side" = linux ]; then
    (cd "$work/run" && "$work/linux/$program" "$@") <"$input" >"$work/raw" 2>"$work/$side.err" || code=$?
  else
    (cd "$work/run" && wine "$work/windows/$program.exe" "$@") <"$input" >"$work/raw" \
      2>"$work/$side.err" || code=$?
  fi
  tr -d '\r' <"$work/raw" | sed -E 's/^(Info:  Save configuration files to: ).*/\1FOLDER/' \
    >"$work/$side.out"
  echo "exit $code" >>"$work/$side.out"
}
compare() {  # compare WHAT LINUX_FILE WINDOWS_FILE
  if cmp -s "$2" "$3"; then
    echo "same: $1"
  else
    echo "DIFFERENT: $1"
    diff <(od -An -c "$2") <(od -An -c "$3") | head -n 20 || true
    failures=$((failures + 1))
  fi
}
# both WHAT PROGRAM ARGS...: runs the program on both sides from a fresh stand-in recorder state
# and compares what they print and their exit codes.
both() {
  local what=$1
  shift
  for side in linux windows; do
    rm -rf "$work/state" && mkdir -p "$work/state"
    if [ $side = linux ]; then KV_STANDIN_STATE=$work/state run $side "$@"
    else KV_STANDIN_STATE="Z:${work//\//\\}\\state" run $side "$@"; fi
  done
  compare "$what" "$work/linux.out" "$work/windows.out"
}

# ---- KVCmd: usage, refusals, the road through the stand-ins ----
both "KVCmd without arguments" KVCmd
both "KVCmd with an unknown option" KVCmd -start start /bogus
both "KVCmd with an option out of place" KVCmd /save-config /save-avi out.avi /avi-config c.xml
both "KVCmd /isrecording, not recording" KVCmd /isrecording
KV_STANDIN_RECORDING=1 both "KVCmd /isrecording, recording" KVCmd /isrecording
both "KVCmd /pause, not recording" KVCmd /pause
KV_STANDIN_RESULT_ResumeRecording=10 both "KVCmd /continue, a code without a text" KVCmd /CONTINUE
KV_STANDIN_RESULT_ExitRecorder=1 both "KVCmd /exit, failing" KVCmd /exit
KV_STANDIN_RESULT_RegisterClient=6 both "KVCmd /stop, registration refused" KVCmd /stop
KV_STANDIN_RESULT_SetClientMode=7 both "KVCmd /pause, client mode refused" KVCmd /pause

# ---- KVCmd's templates and its settings file ----
rm -rf "$work/run/out" && mkdir -p "$work/run/out"
both "KVCmd /export-configs" KVCmd /export-configs out
mv "$work/run/out" "$work/templates.windows"
mkdir -p "$work/run/out"
run linux KVCmd /export-configs out
for f in "$work/run/out"/*; do
  compare "template $(basename "$f")" "$f" "$work/templates.windows/$(basename "$f")"
done
[ "$(ls "$work/run/out" | wc -l)" -eq 4 ] || { echo "DIFFERENT: not four templates"; failures=$((failures + 1)); }

both "KVCmd /save-config" KVCmd /save-config /wait 5 /v
compare "KVCmd's settings file" "$work/config/Nortwick/KVCmd Config.xml" \
  "$win_user/Nortwick/KVCmd Config.xml"

# ---- The registration tool ----
both "registration tool without arguments" AddRecordToVantrelServerXml
both "registration tool, first application" AddRecordToVantrelServerXml "My App" 'C:\Apps\my app.exe'
both "registration tool, second application" AddRecordToVantrelServerXml Other 'D:\other & <more>.exe'
both "registration tool, first again" AddRecordToVantrelServerXml "My App" 'C:\Apps\moved.exe'
compare "the registration tool's file" "$work/etc/Vantrel/Vantrel Server.xml" \
  "$win_common/Vantrel/Vantrel Server.xml"

# ---- The settings command (the store's files) ----
printf 'caf\xc3\xa9 \xe2\x82\xac  two  spaces\n' >"$work/stdin"
both "settings command, a UTF-8 text from standard input" xmlsettings Demo set 'Paths\Movie' --stdin
rm "$work/stdin"
both "settings command, an integer" xmlsettings Demo set 'Counts\N' 42 --type Integer
# Arguments beyond any 8-bit code page: the settings command reads them as UTF-8 on both sides.
both "settings command, UTF-8 arguments" xmlsettings Demo set $'Paths\\Caf\xc3\xa9 \xe6\x97\xa5' \
  $'na\xc3\xafve \xe2\x82\xac \xf0\x9d\x84\x9e'
both "settings command, a UTF-8 argument read back" xmlsettings Demo get $'Paths\\Caf\xc3\xa9 \xe6\x97\xa5'
both "settings command, a Boolean" xmlsettings Demo set 'Flags\On' yes --type Boolean
both "settings command, a float" xmlsettings Demo set 'Numbers\F' 2.5 --type Float
both "settings command, a small float" xmlsettings Demo set 'Numbers\Small' 1e-7 --type Float
both "settings command, a date" xmlsettings Demo set 'Numbers\When' '29.02.2024 13:45' --type DateTime
both "settings command, a list" xmlsettings Demo set 'Lists\L' 'a,"b c",d' --type MultiString
both "settings command, a binary" xmlsettings Demo set 'Lists\B' 00ff10 --type Binary
both "settings command, a deletion" xmlsettings Demo delete 'Counts\N'
both "settings command, a bad type" xmlsettings Demo set 'X\Y' 1 --type Nothing
both "settings command, dump" xmlsettings Demo dump
both "settings command, JSON" xmlsettings --json Demo list --recursive
compare "the settings command's file" "$work/config/Nortwick/Demo.xml" "$win_user/Nortwick/Demo.xml"
both "settings command, all users" xmlsettings --all-users Shared set 'A\B' shared
compare "the all-users file" "$work/etc/Nortwick/Shared.xml" "$win_common/Nortwick/Shared.xml"

echo "$failures different"
[ "$failures" -eq 0 ]
