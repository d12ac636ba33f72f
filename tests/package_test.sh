#!/usr/bin/env bash
# Makes the release files with scripts/package twice, each time in a clean
# clone of the tree under test (its HEAD with the work tree's changes to
# tracked files), never from what lies in its build/: the clones lie at two
# paths of different lengths and are packaged minutes apart, and must give
# the same bytes (each file that differs is named, with diffoscope's
# summary). Both builds are whole: every step of each makes bytes that are
# compared. Then it checks the first build's files: lintian finds nothing in
# the .deb but the placeholder maintainer address; the .deb, its man pages
# and its changelog carry the project version; the packaged vorlane converts
# the example as the built one does; the source .tar.gz holds exactly the
# tracked files, byte for byte and with their modes; the
# page is there as one file, vorlane-VERSION.html, the same as in the .zip
# (and, with VORLANE_PAGE_BUILT set, the same as that page); the .zip holds
# the .exe files, the licence, the docs and the page.
# With VORLANE_SEND_BUILT set to the built vorlane-send, both packages must
# hold vorlane-send too, the .deb its man page and a dependency on alsa-lib
# but none on RtMidi (which vorlane-send does not use), and the packaged
# vorlane-send must check the example as the built one does.
# Usage: package_test.sh SOURCE_DIR VERSION BUILT_VORLANE EXAMPLE_HEX
set -euo pipefail
source_dir=$1
version=$2
built_vorlane=$3
example=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$*"
  exit 1
}
for tool in git:git lintian:lintian diffoscope:diffoscope-minimal; do
  command -v "${tool%%:*}" >/dev/null ||
    fail "package_test.sh: ${tool%%:*} is missing: install the Debian package ${tool#*:}"
done

# clean_clone DEST: a clone of the tree under test at DEST.
head=$(git -C "$source_dir" rev-parse HEAD)
changes=$(git -C "$source_dir" stash create)
clean_clone() {
  mkdir -p "$(dirname "$1")"
  git clone --quiet --shared --no-checkout "$source_dir" "$1"
  git -C "$1" checkout --quiet --detach "$head"
  [[ -z $changes ]] || git -C "$1" read-tree -u --reset "$changes^{tree}"
}

# package DEST: packages a clean clone at DEST, timed; prints its output folder.
package() {
  clean_clone "$1"
  local start=$SECONDS
  bash "$1/scripts/package" >"$1.log" 2>&1 ||
    { cat "$1.log" >&2; echo "scripts/package failed in $1" >&2; exit 1; }
  echo "packaged in $1 in $((SECONDS - start)) s" >&2
  echo "$1/build/package"
}
first=$(package "$work/a/vorlane")
second=$(package "$work/elsewhere/b/vorlane-at-another-path")
(cd "$first" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match the files"
cat "$first/SHA256SUMS"
if ! cmp -s "$first/SHA256SUMS" "$second/SHA256SUMS"; then
  diff "$first/SHA256SUMS" "$second/SHA256SUMS" || true
  while read -r _ file; do
    cmp -s "$first/$file" "$second/$file" && continue
    echo "$file differs between the two builds; diffoscope's summary:"
    diffoscope --no-progress --text - "$first/$file" "$second/$file" | head -n 80 || true
  done <"$first/SHA256SUMS"
  fail "two builds of the same source differ"
fi
echo "the second build, at another path, made the same bytes"

# A release is built with warnings as warnings, in folders of its own: no
# -Werror in any of its builds' flags (Debian's hardening flag
# -Werror=format-security in the .deb's build is Debian's, not ours).
for folder in build windows web-core; do
  grep -qx 'VORLANE_WERROR:BOOL=OFF' "$first/$folder/CMakeCache.txt" ||
    fail "build/package/$folder was not configured with VORLANE_WERROR=OFF"
done
werror=$(grep -rlE --include=flags.make -e '-Werror( |$)' "$first" || true)
[[ -z $werror ]] || fail "the release was built with -Werror, in:"$'\n'"$werror"
echo "the release's builds (build, windows, web-core) have VORLANE_WERROR=OFF and no -Werror"
files=$(awk '{ print $2 }' "$first/SHA256SUMS" | sort | tr '\n' ' ')
expected=$(printf '%s\n' "vorlane_${version}_$(dpkg --print-architecture).deb" "vorlane-$version.html" \
  "vorlane-$version.tar.gz" "vorlane-$version-win64.zip" | sort | tr '\n' ' ')
[[ $files == "$expected" ]] || fail "SHA256SUMS lists $files, not $expected"

deb=$first/vorlane_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "scripts/package made no $(basename "$deb")"
echo "built $(basename "$deb"), depends: $(dpkg-deb -f "$deb" Depends)"

# Errors, warnings and notes (I:) fail; the placeholder maintainer address of
# an unconfigured build is the one thing allowed. Pedantic (P:) and
# experimental (X:) tags are shown only: lintian calls them opinions.
lintian --display-info --pedantic --display-experimental --fail-on none "$deb" \
  >"$work/lintian.txt" 2>"$work/lintian.err" || { cat "$work/lintian.err"; fail "lintian failed"; }
cat "$work/lintian.txt"
maintainer_tags='^E: vorlane: (bogus-mail-host|bogus-mail-host-in-debian-changelog) '
if grep -E '^[EWI]: ' "$work/lintian.txt" | grep -qvE "$maintainer_tags"; then
  fail "lintian reports more than the maintainer address"
fi

dpkg-deb -x "$deb" "$work/root"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "the .deb's version is not $version"
changelog_head=$(zcat "$work/root/usr/share/doc/vorlane/changelog.gz" | sed -n 1p)
[[ $changelog_head == "vorlane ($version) "* ]] ||
  fail "the changelog starts with \"$changelog_head\", not version $version"
for page in "$work"/root/usr/share/man/man1/*.gz; do
  th=$(zcat "$page" | sed -n 's/^\.TH //p')
  [[ $th == *' 1 "'*'" "vorlane '$version'" '* ]] ||
    fail "$(basename "$page")'s .TH line, \"$th\", does not name vorlane $version"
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
  for file in usr/bin/vorlane-send usr/share/man/man1/vorlane-send.1.gz; do
    [[ -f $work/root/$file ]] || fail "the package lacks /$file"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $depends == *libasound2* ]] || fail "the package does not depend on alsa-lib: $depends"
  [[ $depends != *librtmidi* ]] || fail "the package depends on RtMidi: $depends"
  # The packaged binary finds its libraries on this machine and reads the
  # example's stream the same way.
  (cd "$work" && "$work/root/usr/bin/vorlane-send" --dry-run built.hex.syx >packaged-send.txt)
  (cd "$work" && "$built_send" --dry-run built.hex.syx >built-send.txt)
  cmp "$work/packaged-send.txt" "$work/built-send.txt"
  echo "the packaged vorlane-send checks $(basename "$example").syx"
fi

page=$first/vorlane-$version.html
if [[ -n ${VORLANE_PAGE_BUILT:-} ]]; then
  cmp "$page" "$VORLANE_PAGE_BUILT" || fail "$(basename "$page") is not $VORLANE_PAGE_BUILT"
  echo "$(basename "$page") is the page the browser tests run against"
fi

tarball=$first/vorlane-$version.tar.gz
[[ -f $tarball ]] || fail "scripts/package made no $(basename "$tarball")"
tar -tzf "$tarball" | sed -n "s|^vorlane-$version/||p" | grep -v '/$' | grep . |
  sort >"$work/packed.txt"
git -C "$source_dir" ls-files --deleted | sort >"$work/deleted.txt"
git -C "$source_dir" ls-files | sort | comm -23 - "$work/deleted.txt" >"$work/tracked.txt"
diff "$work/tracked.txt" "$work/packed.txt" || fail "the source package is not the tracked files"
mkdir "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked"
unpacked=$work/unpacked/vorlane-$version
# Byte for byte and mode for mode the tree under test (as its clean clone
# holds it), which the test command itself builds and tests: building the
# tarball again would test the same bytes twice.
tree=$work/a/vorlane
while read -r file; do
  cmp -s "$unpacked/$file" "$tree/$file" || fail "$file in the source package differs from the tree"
  if [[ -x $unpacked/$file ]]; then mode=x; else mode=-; fi
  if [[ -x $tree/$file ]]; then tree_mode=x; else tree_mode=-; fi
  [[ $mode == "$tree_mode" ]] || fail "$file in the source package has another mode than in the tree"
done <"$work/packed.txt"
echo "$(basename "$tarball"): the $(wc -l <"$work/packed.txt") tracked files, byte for byte and" \
  "mode for mode"

zip=$first/vorlane-$version-win64.zip
[[ -f $zip ]] || fail "scripts/package made no $(basename "$zip")"
cmake -E tar tf "$zip" >"$work/zip.txt"
files=(bin/vorlane.exe LICENSE README.md "vorlane-$version.html" doc/converter.md doc/sending.md doc/page.png)
[[ -z $built_send ]] || files+=(bin/vorlane-send.exe)
for file in "${files[@]}"; do
  grep -qxF "vorlane-$version-win64/$file" "$work/zip.txt" ||
    fail "$(basename "$zip") lacks $file"
done
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip")
cmp "$work/zip/vorlane-$version-win64/vorlane-$version.html" "$page" ||
  fail "the page in $(basename "$zip") is not $(basename "$page")"
echo "built $(basename "$zip") with ${files[*]}"
