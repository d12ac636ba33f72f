#!/usr/bin/env bash
# Builds the .deb with CPack from the native build, unpacks it and converts the
# example firmware with the packaged vorlane; with a Windows build folder as
# well, builds the .zip from it and checks that it holds vorlane.exe. With
# VORLANE_SEND_BUILT set to the built vorlane-send, checks that both packages
# hold it too, that the .deb depends on the RtMidi runtime, and that the
# packaged vorlane-send reports on the example as the built one does.
# Usage: package_test.sh BUILD_DIR BUILT_VORLANE EXAMPLE_HEX [WINDOWS_BUILD_DIR]
set -euo pipefail
build=$1
built_vorlane=$2
example=$3
windows_build=${4:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work" -G DEB >"$work/cpack.log" ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(find "$work" -maxdepth 1 -name 'vorlane_*.deb')
echo "built $(basename "$deb"), depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/vorlane usr/share/man/man1/vorlane.1; do
  [[ -f $work/root/$file ]] || { echo "the package lacks /$file"; exit 1; }
done

# The packaged binary writes the same SysEx stream as the built one.
cp "$example" "$work/packaged.hex"
cp "$example" "$work/built.hex"
"$work/root/usr/bin/vorlane" "$work/packaged.hex" >/dev/null
"$built_vorlane" "$work/built.hex" >/dev/null
cmp "$work/packaged.hex.syx" "$work/built.hex.syx"
echo "the packaged vorlane converts $(basename "$example")"

built_send=${VORLANE_SEND_BUILT:-}
if [[ -n $built_send ]]; then
  for file in usr/bin/vorlane-send usr/share/man/man1/vorlane-send.1; do
    [[ -f $work/root/$file ]] || { echo "the package lacks /$file"; exit 1; }
  done
  [[ $(dpkg-deb -f "$deb" Depends) == *librtmidi* ]] ||
    { echo "the package does not depend on the RtMidi runtime"; exit 1; }
  # The packaged binary finds its libraries on this machine and reads the
  # example the same way.
  (cd "$work" && "$work/root/usr/bin/vorlane-send" --dry-run built.hex.syx >packaged-send.txt)
  (cd "$work" && "$built_send" --dry-run built.hex.syx >built-send.txt)
  cmp "$work/packaged-send.txt" "$work/built-send.txt"
  echo "the packaged vorlane-send checks $(basename "$example").syx"
fi

if [[ -n $windows_build ]]; then
  cpack --config "$windows_build/CPackConfig.cmake" -B "$work" -G ZIP >"$work/cpack.log" ||
    { cat "$work/cpack.log"; exit 1; }
  zip=$(find "$work" -maxdepth 1 -name 'vorlane-*-win64.zip')
  executables=(vorlane.exe)
  [[ -z $built_send ]] || executables+=(vorlane-send.exe)
  # The listing is taken whole first: grep -q stops reading at a match.
  listing=$(cmake -E tar tf "$zip")
  for exe in "${executables[@]}"; do
    grep -qx "vorlane-[0-9.]*-win64/bin/$exe" <<<"$listing" ||
      { echo "$(basename "$zip") lacks bin/$exe"; exit 1; }
  done
  echo "built $(basename "$zip") with ${executables[*]/#/bin/}"
fi
