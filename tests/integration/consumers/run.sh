#!/usr/bin/env bash
# Builds the consumer program of this directory the four ways an integrator
# uses talvik, runs each build and checks its output and log files:
#   find_package     an installed prefix (cmake --install into a temporary one)
#   add_subdirectory the checkout as part of the consumer's own tree
#   fetch_content    FetchContent from a file:// git URL of the local repository,
#                    and again with FETCHCONTENT_SOURCE_DIR_TALVIK=<checkout>
#   pkg_config       a Makefile with pkg-config --cflags --libs talvik, against the
#                    prefix and against a copy installed with cmake --install --prefix
# Work goes to $TALVIK_ECO_WORK/consumers (default build-eco-ci/ in the checkout).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
. "$here/lib.sh"

work="${TALVIK_ECO_WORK:-$repo/build-eco-ci}/consumers"
jobs="$(nproc)"
rm -rf "$work"
mkdir -p "$work"

for tool in cmake make g++ pkg-config git ldd; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/bootstrap.sh installs it)" >&2; exit 1; }
done

version="$(sed -n 's/^project(talvik VERSION \([0-9][0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")"
[ -n "$version" ] || { echo "FAIL: no project version in CMakeLists.txt" >&2; exit 1; }

library_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVIK_BUILD_TESTS=OFF
  -DTALVIK_BUILD_BENCHMARKS=OFF -DTALVIK_BUILD_EXAMPLES=OFF)

passed=0
failed=0
report() { # NAME START STATUS
  if [ "$3" -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS: consumer $1 ($(elapsed "$2"))"
  else
    failed=$((failed + 1))
    echo "FAIL: consumer $1 ($(elapsed "$2")); its build log is in $work/$1.log"
  fi
}

# Runs "$@" with its output in $work/NAME.log, shown when it fails.
logged() {
  local name="$1"
  shift
  if ! "$@" >>"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log" >&2
    return 1
  fi
}

# --- the installed prefix ----------------------------------------------------
start="$(now)"
prefix="$work/prefix"
install_ok=0
{
  logged install cmake -S "$repo" -B "$work/talvik-build" "${library_options[@]}" \
    -DCMAKE_INSTALL_PREFIX="$prefix" &&
    logged install cmake --build "$work/talvik-build" -j"$jobs" &&
    logged install cmake --install "$work/talvik-build"
} || install_ok=1
if [ "$install_ok" -eq 0 ]; then
  # What the install must hold, and nothing of the build tree.
  for header in "$repo"/include/talvik/*.h "$repo"/include/talvik/internal/*.h; do
    header="${header#"$repo"/include/talvik/}"
    [ -f "$prefix/include/talvik/$header" ] || { echo "FAIL: $header not installed" >&2; install_ok=1; }
  done
  for file in lib/libtalvik.so.$version lib/cmake/talvik/talvikConfig.cmake \
    lib/cmake/talvik/talvikConfigVersion.cmake lib/cmake/talvik/talvikTargets.cmake \
    lib/pkgconfig/talvik.pc; do
    [ -f "$prefix/$file" ] || { echo "FAIL: $file not installed" >&2; install_ok=1; }
  done
  [ "$(readlink "$prefix/lib/libtalvik.so")" = libtalvik.so.0 ] &&
    [ "$(readlink "$prefix/lib/libtalvik.so.0")" = "libtalvik.so.$version" ] ||
    { echo "FAIL: the library's links are not libtalvik.so -> .so.0 -> .so.$version" >&2; install_ok=1; }
  soname="$(objdump -p "$prefix/lib/libtalvik.so.$version" 2>/dev/null | awk '$1 == "SONAME" { print $2 }')"
  [ "$soname" = libtalvik.so.0 ] || { echo "FAIL: SONAME is '$soname'" >&2; install_ok=1; }
  pc_version="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --modversion talvik)"
  [ "$pc_version" = "$version" ] || { echo "FAIL: talvik.pc says version $pc_version" >&2; install_ok=1; }
fi
report install "$start" "$install_ok"

# --- (a) find_package against the installed prefix --------------------------
start="$(now)"
status=1
if [ "$install_ok" -eq 0 ] &&
  logged find_package cmake -S "$here/find_package" -B "$work/find_package" \
    -DCMAKE_PREFIX_PATH="$prefix" &&
  logged find_package cmake --build "$work/find_package" -j"$jobs" &&
  grep -q "talvik $version from $prefix/lib/cmake/talvik" "$work/find_package.log" &&
  check_consumer find_package "$work/find_package/talvik_consumer" "$prefix/lib" "$work/find_package"; then
  status=0
fi
report find_package "$start" "$status"

# --- (b) add_subdirectory of the checkout -----------------------------------
start="$(now)"
status=1
# GoogleTest and Google Benchmark are hidden: a subproject must not need them.
if logged add_subdirectory cmake -S "$here/add_subdirectory" -B "$work/add_subdirectory" \
  -DTALVIK_SOURCE_DIR="$repo" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON &&
  logged add_subdirectory cmake --build "$work/add_subdirectory" -j"$jobs" &&
  check_consumer add_subdirectory "$work/add_subdirectory/talvik_consumer" \
    "$work/add_subdirectory/talvik" "$work/add_subdirectory"; then
  status=0
fi
report add_subdirectory "$start" "$status"

# --- (c) FetchContent: a file:// git URL, then the checkout as it is ---------
start="$(now)"
status=1
if git -C "$repo" rev-parse --verify -q HEAD >/dev/null; then
  head="$(git -C "$repo" rev-parse HEAD)"
  if logged fetch_content_git cmake -S "$here/fetch_content" -B "$work/fetch_content_git" \
    -DTALVIK_GIT_URL="file://$repo" -DTALVIK_GIT_TAG="$head" &&
    logged fetch_content_git cmake --build "$work/fetch_content_git" -j"$jobs" &&
    [ "$(git -C "$work/fetch_content_git/_deps/talvik-src" rev-parse HEAD)" = "$head" ] &&
    check_consumer fetch_content_git "$work/fetch_content_git/talvik_consumer" \
      "$work/fetch_content_git/_deps/talvik-build" "$work/fetch_content_git"; then
    status=0
  fi
else
  echo "FAIL: $repo has no git HEAD to fetch" >&2
fi
report fetch_content_git "$start" "$status"

start="$(now)"
status=1
if logged fetch_content_source cmake -S "$here/fetch_content" -B "$work/fetch_content_source" \
  -DFETCHCONTENT_SOURCE_DIR_TALVIK="$repo" &&
  logged fetch_content_source cmake --build "$work/fetch_content_source" -j"$jobs" &&
  check_consumer fetch_content_source "$work/fetch_content_source/talvik_consumer" \
    "$work/fetch_content_source/_deps/talvik-build" "$work/fetch_content_source"; then
  status=0
fi
report fetch_content_source "$start" "$status"

# --- (d) make and pkg-config against the installed prefix -------------------
start="$(now)"
status=1
mkdir -p "$work/pkg_config"
if [ "$install_ok" -eq 0 ] &&
  logged pkg_config env PKG_CONFIG_PATH="$prefix/lib/pkgconfig" make -C "$here/pkg_config" \
    BUILD_DIR="$work/pkg_config" LDFLAGS="-Wl,-rpath,$prefix/lib" &&
  check_consumer pkg_config "$work/pkg_config/talvik_consumer" "$prefix/lib" "$work/pkg_config"; then
  status=0
fi
report pkg_config "$start" "$status"

# --- (e) the same installation moved to another prefix at install time -------
# `cmake --install --prefix DIR` must give a talvik.pc (and CMake files) that
# name DIR, not the prefix the tree was configured with.
start="$(now)"
status=1
moved="$work/prefix-moved"
mkdir -p "$work/pkg_config_moved"
if [ "$install_ok" -eq 0 ] &&
  logged pkg_config_moved cmake --install "$work/talvik-build" --prefix "$moved" &&
  [ "$(PKG_CONFIG_PATH="$moved/lib/pkgconfig" pkg-config --variable=prefix talvik)" = "$moved" ] &&
  logged pkg_config_moved env PKG_CONFIG_PATH="$moved/lib/pkgconfig" make -C "$here/pkg_config" \
    BUILD_DIR="$work/pkg_config_moved" LDFLAGS="-Wl,-rpath,$moved/lib" &&
  check_consumer pkg_config_moved "$work/pkg_config_moved/talvik_consumer" "$moved/lib" \
    "$work/pkg_config_moved"; then
  status=0
else
  echo "talvik.pc in $moved says: $(grep '^prefix=' "$moved/lib/pkgconfig/talvik.pc" 2>/dev/null)" >&2
fi
report pkg_config_moved "$start" "$status"

# --- (f) the static archive, through find_package and pkg-config --static ----
# Built as Release, so that the library's -Werror also meets the optimiser's
# warnings of that build type.
start="$(now)"
status=1
static_prefix="$work/prefix-static"
mkdir -p "$work/pkg_config_static"
if logged static cmake -S "$repo" -B "$work/talvik-static-build" "${library_options[@]}" \
  -DTALVIK_BUILD_SHARED=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$static_prefix" &&
  logged static cmake --build "$work/talvik-static-build" -j"$jobs" &&
  logged static cmake --install "$work/talvik-static-build" &&
  [ -f "$static_prefix/lib/libtalvik.a" ] && ! ls "$static_prefix"/lib/libtalvik.so* >/dev/null 2>&1 &&
  logged static cmake -S "$here/find_package" -B "$work/find_package_static" \
    -DCMAKE_PREFIX_PATH="$static_prefix" &&
  logged static cmake --build "$work/find_package_static" -j"$jobs" &&
  check_consumer find_package_static "$work/find_package_static/talvik_consumer" static \
    "$work/find_package_static" &&
  logged static env PKG_CONFIG_PATH="$static_prefix/lib/pkgconfig" make -C "$here/pkg_config" \
    BUILD_DIR="$work/pkg_config_static" PKG_CONFIG="pkg-config --static" &&
  check_consumer pkg_config_static "$work/pkg_config_static/talvik_consumer" static \
    "$work/pkg_config_static"; then
  status=0
fi
report static "$start" "$status"

echo "consumers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
