#!/usr/bin/env bash
# The Debian packages built by CPack: lintian's verdict, their declared dependencies and contents,
# the debug symbols of every binary, and the programs run from where the packages put them. As
# root in CI (CI=true) the packages are installed and removed with the README's own commands,
# and nothing of them may stay; elsewhere they are unpacked into a scratch root with dpkg -x, so
# the test never changes the machine it runs on.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR LIBDIR
set -euo pipefail
build=$1 src=$2 libdir=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_CONFIG_DIRS=$scratch/etc/xdg
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CONFIG_DIRS"
unset MANPATH

fail() { echo "FAIL: $*" >&2; exit 1; }
expect_eq() {  # expect_eq WHAT ACTUAL EXPECTED
  [ "$2" = "$3" ] || fail "$1: got [$2], expected [$3]"
}
# The command of the README line that starts with `$1` (inside backticks), without sudo as root.
readme_command() {
  local line
  line=$(grep -o "\`$1[^\`]*\`" "$src/README.md" | head -n 1 | tr -d '`')
  [ -n "$line" ] || fail "README.md has no command starting with [$1]"
  [ "$(id -u)" -eq 0 ] && line=${line#sudo }
  echo "$line"
}

cpack --config "$build/CPackConfig.cmake" -B "$scratch/packages" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack:"$'\n'"$(cat "$scratch/cpack.log")"
cd "$scratch"
deb() { echo "$scratch"/packages/"$1"_*."${2:-deb}"; }
runtime=$(deb kvcmd-suite) library=$(deb libxmlsettings0) dev=$(deb libxmlsettings-dev)
debug_files=("$(deb kvcmd-suite-dbgsym ddeb)" "$(deb libxmlsettings0-dbgsym ddeb)")
for f in "$runtime" "$library" "$dev" "${debug_files[@]}"; do
  [ -f "$f" ] || fail "cpack built $(ls "$scratch/packages")"
done

# lintian, as the README runs it: no error and no warning on any package.
if ! lintian_out=$(bash -c "$(readme_command "lintian ")" 2>&1); then
  fail "lintian:"$'\n'"$lintian_out"
fi

depends=$(dpkg-deb -f "$runtime" Depends)
for lib in libc6 libstdc++6 libxml2 libpulse0; do
  grep -q "\(^\|, \)$lib " <<<"$depends" || fail "kvcmd-suite does not depend on $lib: $depends"
done
version=$(dpkg-deb -f "$runtime" Version)
expect_eq "libxmlsettings-dev depends" "$(dpkg-deb -f "$dev" Depends)" \
  "libxmlsettings0 (= $version), libxml2-dev"
grep -q "libav" <<<"$(dpkg-deb -f "$library" Depends)" && fail "libxmlsettings0 depends on libav"
grep -q ' ./usr/bin/KVCmd -> ../lib/kvcmd/KVCmd$' <<<"$(dpkg-deb -c "$runtime")" || fail "no KVCmd link"

# The library: in the multiarch folder, with its shlibs line and the ldconfig trigger.
dpkg-deb -e "$library" "$scratch/library-control"
expect_eq "shlibs" "$(cat "$scratch/library-control/shlibs")" "libxmlsettings 0 libxmlsettings0 (>= $version)"
grep -qx 'activate-noawait ldconfig' "$scratch/library-control/triggers" || fail "no ldconfig trigger"
grep -q " ./usr/$libdir/libxmlsettings.so.0 -> " <<<"$(dpkg-deb -c "$library")" \
  || fail "libxmlsettings.so.0 is not in /usr/$libdir"

root=$scratch/root
for f in "$runtime" "$library" "$dev"; do dpkg -x "$f" "$root"; done
for f in "${debug_files[@]}"; do dpkg -x "$f" "$scratch/debug"; done

# Every binary is stripped, and its debug information is in a debug-symbol package under its
# build id. Nothing installed names the folders it was built in (the static library included).
while IFS= read -r -d '' f; do
  file -b "$f" | grep -q '^ELF' || continue
  file -b "$f" | grep -q 'not stripped' && fail "$f is not stripped"
  id=$(readelf -n "$f" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
  [ -f "$scratch/debug/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] || fail "no debug symbols for $f"
done < <(find "$root" -type f -print0)
grep -q '\.debug_' <<<"$(objdump -h "$root/usr/$libdir/libxmlsettings.a")" && fail "libxmlsettings.a has debug sections"
for path in "$src" "$build"; do
  hits=$(grep -rlaF "$path" "$root" || true)
  [ -z "$hits" ] || fail "installed files name $path: $hits"
done

# Copyright: MIT everywhere, GPL-2+ for the two binaries that link the libav libraries.
for package in kvcmd-suite libxmlsettings0 libxmlsettings-dev; do
  grep -q '^License: MIT$' "$root/usr/share/doc/$package/copyright" || fail "$package: no MIT licence"
done
grep -qx 'Files: usr/lib/kvcmd/kvrecorder usr/lib/kvcmd/KVPLAYERAPI.dll' \
  "$root/usr/share/doc/kvcmd-suite/copyright" || fail "kvcmd-suite: no GPL paragraph for the libav binaries"
grep -q 'GPL' "$root/usr/share/doc/libxmlsettings0/copyright" && fail "libxmlsettings0 names the GPL"

# Manual pages: the programs on PATH in man1; regsvr32 and kvrecorder beside their programs,
# found by man only when that folder is on PATH.
for page in KVCmd AddRecordToVantrelServerXml xmlsettings; do
  [ -f "$root/usr/share/man/man1/$page.1.gz" ] || fail "no manual page $page"
done
for page in regsvr32 kvrecorder; do
  [ ! -e "$root/usr/share/man/man1/$page.1.gz" ] || fail "$page(1) is in the global man1"
  expect_eq "man -w $page, programs' folder on PATH" \
    "$(PATH="$root/usr/lib/kvcmd:/usr/bin:/bin" man -w "$page")" "$root/usr/lib/kvcmd/man/man1/$page.1.gz"
  expect_eq "man -M .../lib/kvcmd/man -w $page" \
    "$(man -M "$root/usr/lib/kvcmd/man" -w "$page")" "$root/usr/lib/kvcmd/man/man1/$page.1.gz"
  case "$(PATH="$root/usr/bin:/usr/bin:/bin" man -w "$page" 2>/dev/null || true)" in
    "$root"/*) fail "man finds $page(1) without the programs' folder on PATH" ;;
  esac
done

# The README removes exactly the packages that are built.
remove=$(readme_command "sudo dpkg -r ")
built=$(for f in packages/*.deb packages/*.ddeb; do dpkg-deb -f "$f" Package; done | sort | tr '\n' ' ')
expect_eq "packages the README removes" "$(tr ' ' '\n' <<<"${remove#*dpkg -r }" | sort | tr '\n' ' ')" "$built"

if [ "${CI:-}" = "true" ] && [ "$(id -u)" -eq 0 ]; then
  root=""
  # A failing check below must not leave the packages on the machine.
  trap 'dpkg -P kvcmd-suite-dbgsym libxmlsettings0-dbgsym libxmlsettings-dev libxmlsettings0 kvcmd-suite \
          >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  bash -c "$(readme_command "sudo dpkg -i ")" >/dev/null
  dpkg -i packages/*.ddeb >/dev/null
  # The cache is read whole first: grep -q leaving early would cut ldconfig off (SIGPIPE).
  grep -q 'libxmlsettings\.so\.0 ' <<<"$(ldconfig -p)" || fail "the ldconfig trigger did not run"
fi

# KVCmd from bin, through its link into the programs' folder.
mkdir "$scratch/templates"
out=$(cd "$scratch" && "$root/usr/bin/KVCmd" /export-configs templates)
expect_eq "KVCmd first line" "$(head -n 1 <<<"$out")" \
  "Info:  Save configuration files to: $scratch/templates"
[ -f "$scratch/templates/KVCmd ExportWMV.xml" ] || fail "KVCmd wrote no templates"
# The settings command, on the options KVCmd saves.
"$root/usr/bin/KVCmd" /save-config /save-avi movie.avi >/dev/null
expect_eq "xmlsettings get" "$("$root/usr/bin/xmlsettings" "KVCmd Config" get AVIFileName 2>&1)" "movie.avi"
"$root/usr/bin/xmlsettings" "KVCmd Config" set AVIFileName other.avi
expect_eq "xmlsettings set" "$("$root/usr/bin/xmlsettings" "KVCmd Config" get AVIFileName)" "other.avi"

if [ -z "$root" ]; then
  bash -c "$remove" >/dev/null 2>&1
  grep -q 'libxmlsettings\.so\.0 ' <<<"$(ldconfig -p)" && fail "libxmlsettings.so.0 stayed in the loader cache"
  for path in /usr/bin/KVCmd /usr/bin/xmlsettings /usr/lib/kvcmd /usr/include/xmlsettings \
              "/usr/$libdir/libxmlsettings.so.0" /usr/share/doc/kvcmd-suite "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path stayed after the README's dpkg -r"
  done
  for package in $built; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    case "$status" in *" installed") fail "$package is still installed" ;; esac
  done
fi
echo "packages built, lintian-clean, ${root:+unpacked into a scratch root}${root:-installed and removed}: ok"
