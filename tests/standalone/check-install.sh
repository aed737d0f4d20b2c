#!/usr/bin/env bash
# The program installs with its desktop entry and icon, by `cmake --install` and by
# scripts/install-program, and both entries pass desktop-file-validate.
# Usage: check-install.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$1"
build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (desktop-file-utils)"

desktop-file-validate "$source_dir/standalone/desktop/volantra.desktop" || fail "the desktop entry does not validate"

cmake --install "$build" --prefix "$work/cmake" --component program >/dev/null
bash "$source_dir/scripts/install-program" --build-dir "$build" --prefix "$work/script" >/dev/null
for prefix in "$work/cmake" "$work/script"; do
    [ -x "$prefix/bin/Volantra" ] || fail "$prefix/bin/Volantra is missing"
    [ -f "$prefix/share/icons/hicolor/scalable/apps/volantra.svg" ] || fail "the icon is missing under $prefix"
    entry="$prefix/share/applications/volantra.desktop"
    desktop-file-validate "$entry" || fail "$entry does not validate"
    grep -q '^Exec=.*Volantra %f$' "$entry" || fail "$entry does not pass the file to the program"
    grep -q '^MimeType=.*audio/' "$entry" || fail "$entry names no audio types"
done
grep -q "^Exec=$work/script/bin/Volantra %f\$" "$work/script/share/applications/volantra.desktop" ||
    fail "install-program's entry does not name the installed program"
echo "check-install: both installations complete and valid"
