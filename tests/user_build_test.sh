#!/usr/bin/env bash
# Builds the project as a user without GoogleTest would, with the README's
# quick start, in a configure where GoogleTest cannot be found: the tools
# build and convert the example, the configure says once that the tests are
# skipped, no warning is made an error, and a configure that asks for the
# tests stops with the same explanation.
# Usage: user_build_test.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
no_gtest=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE)
message="GoogleTest was not found (Debian package libgtest-dev)"

cmake -S "$source" -B "$work/build" "${no_gtest[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
count=$(grep -cF "$message: the tests are not built." "$work/configure.log" || true)
[[ $count == 1 ]] || { echo "the configure said $count times: $message"; cat "$work/configure.log"; exit 1; }
if grep -q -- -Werror "$work/build/compile_commands.json"; then
  echo "a user's build treats warnings as errors"
  exit 1
fi
cmake --build "$work/build" -j 2 >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
[[ ! -e $work/build/tests ]] || { echo "tests were configured without GoogleTest"; exit 1; }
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
