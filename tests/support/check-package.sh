#!/bin/sh
# check-package.sh SOURCE BUILD: the desktop entry and the AppStream metainfo validate, and
# cpack -G DEB writes a package that installs program, converter, entry, icons and metainfo,
# with its dependencies read from the binaries.
set -eu
source=$1
build=$2

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$source/resources/ozmira.desktop"
else
    echo "desktop-file-validate is missing: entry not validated"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$source/resources/example.ozmira.Ozmira.metainfo.xml"
else
    echo "appstreamcli is missing: metainfo not validated"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A build folder of its own, so that a parallel test never sees a half-written package.
cd "$build"
cpack -G DEB -B "$work/out" >/dev/null
deb="$work/out/ozmira_1.0_amd64.deb"
test -f "$deb"

fields=$(dpkg-deb -f "$deb" Package Version Architecture Depends Recommends)
echo "$fields"
echo "$fields" | grep -qx 'Package: ozmira'
echo "$fields" | grep -qx 'Version: 1.0'
echo "$fields" | grep -qx 'Architecture: amd64'
echo "$fields" | grep -qx 'Recommends: fonts-wine'
for library in libavcodec59 libavformat59 libswresample4 libcurl4 libqt6widgets6; do
    echo "$fields" | grep '^Depends:' | grep -q "$library" ||
        { echo "no dependency on $library"; exit 1; }
done

dpkg-deb -x "$deb" "$work/root"
for file in usr/libexec/ozmira/ozmira usr/libexec/ozmira/Ozmira.dll \
    usr/share/applications/ozmira.desktop usr/share/icons/hicolor/32x32/apps/ozmira.png \
    usr/share/icons/hicolor/16x16/apps/ozmira.png \
    usr/share/metainfo/example.ozmira.Ozmira.metainfo.xml; do
    test -f "$work/root/$file" || { echo "missing from the package: $file"; exit 1; }
done
test "$(readlink "$work/root/usr/bin/ozmira")" = ../libexec/ozmira/ozmira
# The packaged converter is the one whose fingerprint the program expects, and it runs.
cmp -n 2048 "$work/root/usr/libexec/ozmira/Ozmira.dll" "$build/bin/Ozmira.dll"
if "$work/root/usr/libexec/ozmira/Ozmira.dll" -i "$work/none.flv" >"$work/said"; then
    echo "the packaged converter read a missing file"; exit 1
fi
test "$(wc -l <"$work/said")" -eq 1
echo "package checked"
