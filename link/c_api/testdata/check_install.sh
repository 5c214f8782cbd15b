#!/bin/sh
# Installs the package into a scratch prefix, then builds and runs the C
# check program against it with pkg-config and with find_package.
# Usage: check_install.sh CMAKE BUILD_DIR WORK_DIR TESTDATA_DIR CC SANITIZE_FLAGS
set -eu
cmake=$1
build=$2
work=$3
data=$4
cc=$5
san=$6

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" --component corvex_ffi >/dev/null

PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name corvex_ffi.pc)")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir corvex_ffi)
# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 -Wall -Wextra -Werror -pedantic $san $(pkg-config --cflags corvex_ffi) \
    "$data/c_abi_test.c" -o "$work/with_pkg_config" $(pkg-config --libs corvex_ffi)
LD_LIBRARY_PATH=$libdir "$work/with_pkg_config"

"$cmake" -S "$data/find_package" -B "$work/with_find_package" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" \
    -DC_ABI_TEST_SOURCE="$data/c_abi_test.c" >/dev/null
"$cmake" --build "$work/with_find_package" >/dev/null
"$work/with_find_package/c_abi_test"
