#!/usr/bin/env bash
# The Debian packages built by CPack: their declared dependencies and contents, and the programs
# run from where the packages put them. As root in CI (CI=true) the packages are installed with
# dpkg and removed again, and nothing of them may stay; elsewhere they are unpacked into a
# scratch root with dpkg -x, so the test never changes the machine it runs on.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_CONFIG_DIRS=$scratch/etc/xdg
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CONFIG_DIRS"

fail() { echo "FAIL: $*" >&2; exit 1; }
expect_eq() {  # expect_eq WHAT ACTUAL EXPECTED
  [ "$2" = "$3" ] || fail "$1: got [$2], expected [$3]"
}

cpack --config "$build/CPackConfig.cmake" -B "$scratch/packages" >/dev/null
runtime=$(echo "$scratch"/packages/kvcmd-suite_*.deb)
dev=$(echo "$scratch"/packages/libxmlsettings-dev_*.deb)
[ -f "$runtime" ] && [ -f "$dev" ] || fail "cpack built $(ls "$scratch/packages")"

depends=$(dpkg-deb -f "$runtime" Depends)
for lib in libc6 libstdc++6 libxml2; do
  grep -q "\(^\|, \)$lib " <<<"$depends" || fail "kvcmd-suite does not depend on $lib: $depends"
done
version=$(dpkg-deb -f "$runtime" Version)
expect_eq "libxmlsettings-dev depends" "$(dpkg-deb -f "$dev" Depends)" \
  "kvcmd-suite (= $version), libxml2-dev"
contents=$(dpkg-deb -c "$runtime")
grep -q ' ./usr/bin/KVCmd -> ../lib/kvcmd/KVCmd$' <<<"$contents" || fail "no KVCmd link"

if [ "${CI:-}" = "true" ] && [ "$(id -u)" -eq 0 ]; then
  root=""
  # A failing check below must not leave the packages on the machine.
  trap 'dpkg -P libxmlsettings-dev kvcmd-suite >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  dpkg -i "$runtime" "$dev" >/dev/null
else
  root=$scratch/root
  dpkg -x "$runtime" "$root"
  dpkg -x "$dev" "$root"
fi
export LD_LIBRARY_PATH=$root/usr/lib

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
# The manual pages.
for page in KVCmd regsvr32 AddRecordToVantrelServerXml xmlsettings; do
  [ -f "$root/usr/share/man/man1/$page.1" ] || fail "no manual page $page"
done

if [ -z "$root" ]; then
  dpkg -P libxmlsettings-dev kvcmd-suite >/dev/null
  for path in /usr/bin/KVCmd /usr/bin/xmlsettings /usr/lib/kvcmd /usr/include/xmlsettings \
              /usr/lib/libxmlsettings.so.0; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path stayed after dpkg -P"
  done
  for package in kvcmd-suite libxmlsettings-dev; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    case "$status" in *" installed") fail "$package is still installed" ;; esac
  done
fi
echo "packages built, ${root:+unpacked into a scratch root}${root:-installed and removed}: ok"
