#!/usr/bin/env bash
# Builds the Debian packages with cpack, checks what each one holds and that
# the library's dependencies are named with and without dpkg-shlibdeps, installs
# them, builds the find_package and pkg-config consumers of tests/integration/consumers
# against /usr, runs them, and removes the packages again. Needs root and
# dpkg; without them it prints why and skips (exit 0).
# Work goes to $TALVIK_ECO_WORK/packages (default build-eco-ci/ in the checkout).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
. "$repo/tests/integration/consumers/lib.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: packages: installing .deb files needs root"
  exit 0
fi
if ! command -v lintian >/dev/null || ! command -v readelf >/dev/null || ! command -v file >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq -o DPkg::Lock::Timeout=600 lintian binutils file >/dev/null ||
    { apt-get update -qq && apt-get install -y -qq -o DPkg::Lock::Timeout=600 lintian binutils file >/dev/null; }
fi
for tool in dpkg dpkg-deb cpack cmake make gcc g++ pkg-config ldconfig lintian readelf objdump file; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: packages: $tool is not available"
    exit 0
  fi
done

work="${TALVIK_ECO_WORK:-$repo/build-eco-ci}/packages"
jobs="$(nproc)"
rm -rf "$work"
mkdir -p "$work"
version="$(sed -n 's/^project(talvik VERSION \([0-9][0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")"
major="${version%%.*}"
runtime="libtalvik$major"
dev="libtalvik-dev"

for package in "$runtime" "$dev"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep installed >/dev/null; then
    echo "note: $package was installed before this test; it is replaced and removed at the end"
  fi
done

installed=0
remove_packages() {
  if [ "$installed" -eq 1 ]; then
    dpkg --purge "$dbg" "$dev" "$runtime" >>"$work/remove.log" 2>&1 || true
    installed=0
  fi
}
trap remove_packages EXIT

# step NAME FUNCTION: runs FUNCTION with its output in $work/NAME.log. The
# function runs as a background job so that `set -e` holds inside it (bash
# ignores it in anything tested by if, && or ||).
step() {
  local name="$1" start status=0
  shift
  start="$(now)"
  ("$@") >"$work/$name.log" 2>&1 &
  wait $! || status=$?
  if [ "$status" -eq 0 ]; then
    echo "PASS: packages $name ($(elapsed "$start"))"
  else
    tail -n 40 "$work/$name.log" >&2
    echo "FAIL: packages $name ($(elapsed "$start")); see $work/$name.log"
    exit 1
  fi
}

build_packages() {
  "$repo/scripts/package-deb.sh" "$work/build"
  # Nothing but the library (and the changelog) may have been built.
  if find "$work/build" -name '*_tests' -o -name 'talvik_example*' | grep . >/dev/null; then
    echo "the package build built more than the library"
    return 1
  fi
}
step build build_packages

libdir="$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$work/build/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"
runtime_deb="$work/build/${runtime}_${version}_${arch}.deb"
dev_deb="$work/build/${dev}_${version}_${arch}.deb"
dbg="${runtime}-dbg"
dbg_deb="$work/build/${dbg}_${version}_${arch}.deb"

# The file lists, without directories, as "path" or "path -> target".
contents() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); sub(/^\./, ""); print }' | sort
}

check_contents() {
  local want got header
  ls "$work/build"/*.deb
  [ "$(ls "$work/build"/*.deb | wc -l)" -eq 3 ] || { echo "expected exactly three packages"; return 1; }

  want="$(printf '%s\n' "/usr/$libdir/libtalvik.so.0 -> libtalvik.so.$version" \
    "/usr/$libdir/libtalvik.so.$version" "/usr/share/doc/$runtime/changelog.gz" \
    "/usr/share/doc/$runtime/copyright" | sort)"
  got="$(contents "$runtime_deb")"
  [ "$got" = "$want" ] || { printf 'runtime package holds:\n%s\nexpected:\n%s\n' "$got" "$want"; return 1; }

  want="$( (for header in "$repo"/include/talvik/*.h "$repo"/include/talvik/internal/*.h; do
      echo "/usr/include/talvik/${header#"$repo"/include/talvik/}"; done
    echo "/usr/$libdir/libtalvik.so -> libtalvik.so.0"
    echo "/usr/$libdir/pkgconfig/talvik.pc"
    for file in talvikConfig.cmake talvikConfigVersion.cmake talvikTargets.cmake \
      talvikTargets-relwithdebinfo.cmake; do echo "/usr/$libdir/cmake/talvik/$file"; done
    echo "/usr/share/doc/$dev/changelog.gz"
    echo "/usr/share/doc/$dev/copyright") | sort)"
  got="$(contents "$dev_deb")"
  [ "$got" = "$want" ] || { printf 'dev package holds:\n%s\nexpected:\n%s\n' "$got" "$want"; return 1; }

  # The shipped library is stripped, and the debug package holds its symbols
  # under the library's build id.
  local unpacked="$work/unpacked" id
  rm -rf "$unpacked"
  dpkg-deb -x "$runtime_deb" "$unpacked"
  dpkg-deb -x "$dbg_deb" "$unpacked"
  file "$unpacked/usr/$libdir/libtalvik.so.$version" | grep ', stripped' >/dev/null ||
    { echo "the runtime package's library is not stripped"; return 1; }
  id="$(readelf -n "$unpacked/usr/$libdir/libtalvik.so.$version" | sed -n 's/.*Build ID: //p')"
  want="$(printf '%s\n' "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" \
    "/usr/share/doc/$dbg/changelog.gz" "/usr/share/doc/$dbg/copyright" | sort)"
  got="$(contents "$dbg_deb")"
  [ -n "$id" ] && [ "$got" = "$want" ] ||
    { printf 'debug package holds:\n%s\nexpected:\n%s\n' "$got" "$want"; return 1; }
  readelf -S "$unpacked/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" | grep debug_info >/dev/null ||
    { echo "the debug file has no DWARF"; return 1; }
  [ "$(dpkg-deb -f "$dbg_deb" Section)" = debug ] &&
    [ "$(dpkg-deb -f "$dbg_deb" Depends)" = "$runtime (= $version)" ] ||
    { echo "unexpected debug package control fields"; return 1; }

  dpkg-deb -f "$runtime_deb" Package Version Section Depends
  [ "$(dpkg-deb -f "$runtime_deb" Package)" = "$runtime" ] &&
    [ "$(dpkg-deb -f "$runtime_deb" Version)" = "$version" ] &&
    [ "$(dpkg-deb -f "$runtime_deb" Section)" = libs ] &&
    dpkg-deb -f "$runtime_deb" Depends | grep 'libstdc++6' >/dev/null || { echo "unexpected runtime control fields"; return 1; }
  dpkg-deb -f "$dev_deb" Package Version Section Depends
  [ "$(dpkg-deb -f "$dev_deb" Package)" = "$dev" ] &&
    [ "$(dpkg-deb -f "$dev_deb" Section)" = libdevel ] &&
    [ "$(dpkg-deb -f "$dev_deb" Depends)" = "$runtime (= $version)" ] || { echo "unexpected dev control fields"; return 1; }
  [ "$(dpkg-deb --ctrl-tarfile "$runtime_deb" | tar -xOf - ./shlibs)" = "libtalvik $major $runtime (>= $version)" ] ||
    { echo "unexpected shlibs file"; return 1; }
}
step contents check_contents

# The runtime package depends on the package of every library the built
# library links, whether dpkg-shlibdeps named them or, without it, the
# library's NEEDED entries did (the same packages, without versions).
fallback_deb="$work/fallback/${runtime}_${version}_${arch}.deb"
check_depends() {
  (cd "$work/build" && cpack -G DEB -D TALVIK_DEB_SHLIBDEPS=OFF -B "$work/fallback")
  local deb depends names want="" name owner
  for name in $(objdump -p "$work/build/libtalvik.so.$version" | awk '$1 == "NEEDED" { print $2 }'); do
    owner="$(dpkg -S "*/$(gcc -print-multiarch)/$name" | sed -n '1s/[:,].*//p')"
    [ -n "$owner" ] || { echo "no package holds $name"; return 1; }
    want="$want$owner"$'\n'
  done
  want="$(echo "$want" | sed '/^$/d' | sort -u)"
  echo "the library links the libraries of: $(echo "$want" | tr "\n" " ")"
  for deb in "$runtime_deb" "$fallback_deb"; do
    depends="$(dpkg-deb -f "$deb" Depends)"
    echo "$deb: Depends: $depends"
    names="$(echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | sort -u)"
    [ "$names" = "$want" ] || { printf 'depends on:\n%s\nexpected:\n%s\n' "$names" "$want"; return 1; }
  done
}
step depends check_depends

# Debian's own package checker, at its strictest level; any tag fails.
run_lintian() {
  lintian --pedantic --fail-on error,warning,info,pedantic "$runtime_deb" "$dev_deb" "$dbg_deb"
  lintian --pedantic --fail-on error,warning,info,pedantic "$fallback_deb"
}
step lintian run_lintian

install_packages() {
  dpkg -i "$runtime_deb" "$dev_deb" "$dbg_deb"
  dpkg-query -W -f='${Package} ${Version} ${Status}\n' "$runtime" "$dev"
  # dpkg's ldconfig trigger ran: the loader's cache knows the library (maybe
  # by its /lib path, on a merged-/usr system).
  local cached
  cached="$(ldconfig -p | awk '$1 == "libtalvik.so.0" { print $NF }')"
  echo "ldconfig: $cached"
  [ -n "$cached" ] && [ "$(realpath "$cached")" = "$(realpath "/usr/$libdir/libtalvik.so.0")" ]
  [ "$(pkg-config --modversion talvik)" = "$version" ]
  [ "$(pkg-config --variable=libdir talvik)" = "/usr/$libdir" ]
}
installed=1
step install install_packages

consumer_find_package() {
  # No CMAKE_PREFIX_PATH: the package must be found where CMake looks by default.
  cmake -S "$repo/tests/integration/consumers/find_package" -B "$work/find_package" | tee "$work/find_package.configure"
  grep -q "talvik $version from /usr/$libdir/cmake/talvik" "$work/find_package.configure"
  cmake --build "$work/find_package" -j"$jobs"
  check_consumer find_package "$work/find_package/talvik_consumer" "/usr/$libdir" "$work/find_package"
}
step consumer_find_package consumer_find_package

consumer_pkg_config() {
  mkdir -p "$work/pkg_config"
  # No PKG_CONFIG_PATH and no rpath: the system's search paths must do.
  env -u PKG_CONFIG_PATH make -C "$repo/tests/integration/consumers/pkg_config" BUILD_DIR="$work/pkg_config"
  check_consumer pkg_config "$work/pkg_config/talvik_consumer" "/usr/$libdir" "$work/pkg_config"
}
step consumer_pkg_config consumer_pkg_config

uninstall_packages() {
  dpkg --purge "$dbg" "$dev" "$runtime"
  local left=0 package status
  for path in /usr/include/talvik "/usr/$libdir/libtalvik.so.0" "/usr/$libdir/cmake/talvik" \
    "/usr/$libdir/pkgconfig/talvik.pc"; do
    if [ -e "$path" ]; then echo "still there: $path"; left=1; fi
  done
  if ldconfig -p | grep libtalvik >/dev/null; then echo "ldconfig still knows libtalvik"; left=1; fi
  for package in "$runtime" "$dev" "$dbg"; do
    status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
    case "$status" in
    "" | *not-installed) ;;
    *) echo "$package is still known to dpkg: $status"; left=1 ;;
    esac
  done
  [ "$left" -eq 0 ]
}
step uninstall uninstall_packages
installed=0

echo "packages: 8 passed, 0 failed"
