#!/usr/bin/env bash
# The Windows installation: `cmake --install` into a scratch prefix gives the three programs with
# nothing else needed beside them, the public headers and the CMake package; an outside mingw
# project builds against the static library with the toolchain file and the prefix alone, and
# runs under Wine; `cpack -G ZIP` packs the programs.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/KVCmd.exe bin/AddRecordToVantrelServerXml.exe bin/xmlsettings.exe \
         lib/libxmlsettings.a lib/libxml2.a lib/cmake/xmlsettings/xmlsettingsConfig.cmake \
         include/xmlsettings/xml_settings.h; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
# Linked statically: no DLLs beside the programs, and none but the system's imported.
[ -z "$(find "$prefix/bin" -iname '*.dll')" ] || fail "DLLs in bin"
imports=$(x86_64-w64-mingw32-objdump -p "$prefix/bin/KVCmd.exe" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z')
for dll in $imports; do
  case "$dll" in libstdc++*|libgcc*|libwinpthread*|libxml2*) fail "KVCmd.exe needs $dll" ;; esac
done

cmake -S "$src/tests/tools/outside_project" -B "$scratch/outside" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$scratch/outside" >/dev/null
out=$(cd "$scratch" && "$build/wine-run" "$scratch/outside/use_static.exe" | tr -d '\r')
[ "$out" = "hello from outside 42" ] || fail "use_static printed [$out]"

(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$scratch/zip" >/dev/null)
zip=$(find "$scratch/zip" -maxdepth 1 -name 'kvcmd-suite-*-win64.zip')
[ -n "$zip" ] || fail "no zip"
listing=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' "$zip")
[ "$listing" = "$(printf 'bin/AddRecordToVantrelServerXml.exe\nbin/KVCmd.exe\nbin/xmlsettings.exe')" ] ||
  fail "zip holds [$listing]"
echo "install test passed"
