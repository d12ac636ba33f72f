#!/usr/bin/env bash
# Builds the project as a user without GoogleTest would, with the README's
# quick start, in a configure where GoogleTest cannot be found: the tools
# build and convert the example, the configure says once that the tests are
# skipped, no warning is made an error, and a configure that asks for the
# tests stops with the same explanation. alsa-lib cannot be found either (no
# pkg-config): vorlane-send is skipped with a note in the same way, and a
# configure that asks for it stops. Then vorlane-send alone, as a user with
# alsa-lib but without JACK's development files builds it.
# Usage: user_build_test.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
no_gtest=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=TRUE)
message="GoogleTest was not found (Debian package libgtest-dev)"
send_message="alsa-lib was not found (Debian packages libasound2-dev and pkg-config)"

cmake -S "$source" -B "$work/build" "${no_gtest[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
count=$(grep -cF "$message: the tests are not built." "$work/configure.log" || true)
[[ $count == 1 ]] || { echo "the configure said $count times: $message"; cat "$work/configure.log"; exit 1; }
count=$(grep -cF "vorlane-send is not built: $send_message. vorlane builds as usual." "$work/configure.log" || true)
[[ $count == 1 ]] ||
  { echo "the configure said $count times: $send_message"; cat "$work/configure.log"; exit 1; }
if grep -q -- -Werror "$work/build/compile_commands.json"; then
  echo "a user's build treats warnings as errors"
  exit 1
fi
cmake --build "$work/build" -j 2 >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
[[ ! -e $work/build/tests ]] || { echo "tests were configured without GoogleTest"; exit 1; }
[[ ! -e $work/build/vorlane-send ]] || { echo "vorlane-send was built without alsa-lib"; exit 1; }
cp "$source/examples/blink.hex" "$work/blink.hex"
"$work/build/vorlane" "$work/blink.hex" >"$work/console.txt"
grep -qx 'Writing... Done.' "$work/console.txt" || { cat "$work/console.txt"; exit 1; }
echo "built without GoogleTest and converted the example"

if cmake -S "$source" -B "$work/insist" "${no_gtest[@]}" -DVORLANE_BUILD_TESTS=ON \
  >"$work/insist.log" 2>&1; then
  echo "a configure that asks for the tests went on without GoogleTest"
  exit 1
fi
# CMake wraps an error message: compare it with its lines joined.
tr -s ' \n' '  ' <"$work/insist.log" | grep -qF "VORLANE_BUILD_TESTS is ON, but $message." ||
  { cat "$work/insist.log"; exit 1; }
echo "a configure that asks for the tests stops with the message"

if cmake -S "$source" -B "$work/insist-send" "${no_gtest[@]}" -DVORLANE_SENDER=ON \
  >"$work/insist-send.log" 2>&1; then
  echo "a configure that asks for vorlane-send went on without alsa-lib"
  exit 1
fi
tr -s ' \n' '  ' <"$work/insist-send.log" | grep -qF "VORLANE_SENDER is ON, but $send_message." ||
  { cat "$work/insist-send.log"; exit 1; }
echo "a configure that asks for vorlane-send stops with the message"

# A user with alsa-lib but without JACK's development files (pkg-config finds
# alsa.pc alone): the configure says once that vorlane-send is built without
# JACK, which it then neither links nor lists, and it says that JACK is not
# built in where it tells what each MIDI system answered.
if ! alsa_pc=$(pkg-config --variable=pcfiledir alsa 2>/dev/null); then
  echo "pkg-config or alsa-lib is missing: the build without JACK is not tried"
  exit 0
fi
mkdir "$work/alsa-only"
cp "$alsa_pc/alsa.pc" "$work/alsa-only/"
jack_message="JACK's library was not found (Debian package libjack-jackd2-dev): vorlane-send is built without JACK, for the ALSA sequencer only."
PKG_CONFIG_LIBDIR=$work/alsa-only cmake -S "$source" -B "$work/no-jack" \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE -DVORLANE_SENDER=ON >"$work/no-jack.log" 2>&1 ||
  { cat "$work/no-jack.log"; exit 1; }
count=$(tr -s ' \n' '  ' <"$work/no-jack.log" | grep -oF "$jack_message" | wc -l)
[[ $count == 1 ]] || { echo "the configure said $count times: $jack_message"; cat "$work/no-jack.log"; exit 1; }
cmake --build "$work/no-jack" --target vorlane-send -j 2 >"$work/no-jack-build.log" 2>&1 ||
  { cat "$work/no-jack-build.log"; exit 1; }
if readelf -d "$work/no-jack/vorlane-send" | grep -q 'libjack'; then
  echo "vorlane-send built without JACK links libjack"
  exit 1
fi
list=$("$work/no-jack/vorlane-send" --list)
if [[ $list == "No MIDI output port found."* ]]; then
  grep -qxF "  Jack: not built into this vorlane-send." <<<"$list" || { echo "$list"; exit 1; }
elif grep -q ' (Jack)$' <<<"$list"; then
  echo "vorlane-send built without JACK lists JACK's ports:"
  echo "$list"
  exit 1
fi
echo "built vorlane-send without JACK, which says it is not built in"
