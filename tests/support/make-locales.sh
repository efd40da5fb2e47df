#!/bin/sh
# Compiles the locales the tests switch to into a folder of the build (used through LOCPATH),
# so the tests need no change to the machine's own locale settings.
set -u
target=$1
mkdir -p "$target"
for name in de_DE fr_FR fi_FI en_US; do
    localedef -i "$name" -f UTF-8 "$target/$name.UTF-8" 2>/dev/null
    [ -d "$target/$name.UTF-8" ] || { echo "can't compile locale $name.UTF-8" >&2; exit 1; }
done
