#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: the layout (the libraries in the multiarch folder),
# KVCmd run through its link in bin, the manual pages as man finds them, and a small outside
# program built against the installed settings library with find_package and with pkg-config,
# then run.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR BINDIR LIBDIR INCLUDEDIR
set -euo pipefail
build=$1 src=$2 bindir=$3 libdir=$4 includedir=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_CONFIG_DIRS=$scratch/etc/xdg
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CONFIG_DIRS"

fail() { echo "FAIL: $*" >&2; exit 1; }
expect_eq() {  # expect_eq WHAT ACTUAL EXPECTED
  [ "$2" = "$3" ] || fail "$1: got [$2], expected [$3]"
}

cmake --install "$build" --prefix "$prefix" >/dev/null

# The programs' folder, the link to KVCmd and the tools in bin.
programs=$prefix/lib/kvcmd
for f in "$programs/KVCmd" "$programs/regsvr32" "$prefix/$bindir/AddRecordToVantrelServerXml" \
         "$prefix/$bindir/xmlsettings"; do
  [ -f "$f" ] && [ -x "$f" ] || fail "$f is not an installed program"
done
[ -L "$prefix/$bindir/KVCmd" ] || fail "bin/KVCmd is not a link"
expect_eq "bin/KVCmd link" "$(readlink -f "$prefix/$bindir/KVCmd")" "$(readlink -f "$programs/KVCmd")"
case "$(readlink "$prefix/$bindir/KVCmd")" in /*) fail "bin/KVCmd link is absolute" ;; esac
# The stand-in servers of the tests are never installed.
for standin in "$build"/standin/*.dll; do
  while IFS= read -r -d '' f; do
    cmp -s "$f" "$standin" && fail "stand-in $standin installed as $f"
  done < <(find "$prefix" -type f -print0)
done
# The libraries in the multiarch folder, the archive without debug sections.
expect_eq "libdir" "$libdir" "lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
[ -L "$prefix/$libdir/libxmlsettings.so.0" ] || fail "no libxmlsettings.so.0 in $libdir"
grep -q '\.debug_' <<<"$(objdump -h "$prefix/$libdir/libxmlsettings.a")" && fail "libxmlsettings.a has debug sections"

# The settings command's bash completion, where bash-completion looks for it.
completion=$prefix/share/bash-completion/completions/xmlsettings
[ -f "$completion" ] || fail "no bash completion installed"
bash -c "source '$completion' && complete -p xmlsettings" >/dev/null || fail "the completion does not load"

# Only the public headers, all under include/xmlsettings.
expect_eq "headers" "$(cd "$prefix/$includedir" && find . -type f | sort | tr '\n' ' ')" \
  "./xmlsettings/text_helpers.h ./xmlsettings/value_text.h ./xmlsettings/xml_arena.h ./xmlsettings/xml_reader.h ./xmlsettings/xml_settings.h ./xmlsettings/xml_tree.h "

# The manual pages: man finds each program's page from PATH alone, and regsvr32's only while
# the programs' folder is on PATH.
unset MANPATH
for page in KVCmd AddRecordToVantrelServerXml xmlsettings; do
  expect_eq "man -w $page" "$(PATH="$prefix/$bindir:/usr/bin:/bin" man -w "$page")" \
    "$prefix/share/man/man1/$page.1.gz"
done
expect_eq "man -w regsvr32" "$(PATH="$programs:/usr/bin:/bin" man -w regsvr32)" \
  "$programs/man/man1/regsvr32.1.gz"
case "$(PATH="$prefix/$bindir:/usr/bin:/bin" man -w regsvr32 2>/dev/null || true)" in
  "$prefix"/*) fail "regsvr32(1) is found without the programs' folder on PATH" ;;
esac

# KVCmd through the link: it must find itself in the programs' folder.
mkdir "$scratch/templates"
out=$(cd "$scratch" && "$prefix/$bindir/KVCmd" /export-configs templates)
expect_eq "KVCmd first line" "$(head -n 1 <<<"$out")" "Info:  Save configuration files to: $scratch/templates"
[ -f "$scratch/templates/KVCmd Recorder.xml" ] || fail "KVCmd wrote no templates"

# The README's example program, exactly as printed there.
sed -n '/<!-- readme-example -->/,/^```$/p' "$src/README.md" | sed '1,2d;$d' >"$scratch/readme_example.cpp"
grep -q 'int main' "$scratch/readme_example.cpp" || fail "no example program found in README.md"

# The outside program through the CMake package: shared and static.
cmake -S "$src/tests/tools/outside_project" -B "$scratch/outside" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DREADME_EXAMPLE="$scratch/readme_example.cpp" >/dev/null
cmake --build "$scratch/outside" >/dev/null
expect_eq "use_static" "$("$scratch/outside/use_static")" "hello from outside 42"
expect_eq "use_shared" "$(LD_LIBRARY_PATH="$prefix/$libdir" "$scratch/outside/use_shared")" \
  "hello from outside 42"
ldd "$scratch/outside/use_static" | grep -q libxmlsettings && fail "use_static needs the shared library"
rm "$XDG_CONFIG_HOME/Nortwick/Outside.xml"
for run in 1 2; do
  expect_eq "readme_example run $run" \
    "$(LD_LIBRARY_PATH="$prefix/$libdir" "$scratch/outside/readme_example")" "run $run"
done

# The same program through pkg-config, the way a Makefile would build it.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++20 -o "$scratch/use_pc" "$src/tests/tools/outside_project/main.cpp" \
  $(pkg-config --cflags --libs xmlsettings)
expect_eq "use_pc" "$(LD_LIBRARY_PATH="$prefix/$libdir" "$scratch/use_pc")" "hello from outside 42"
echo "install layout, KVCmd, find_package and pkg-config builds: ok"
