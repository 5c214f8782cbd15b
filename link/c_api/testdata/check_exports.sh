#!/bin/sh
# The shared library exports exactly the functions its header declares.
# Usage: check_exports.sh LIBRARY HEADER
set -eu
lib=$1
header=$2
exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
declared=$(grep 'CORVEX_FFI_API' "$header" | grep -o 'corvex_[a-z0-9_]*(' | tr -d '(' | sort -u)
if [ "$exported" != "$declared" ]; then
    echo "exported symbols differ from the header's functions:"
    printf '%s\n' "$exported" >"${TMPDIR:-/tmp}/corvex_exported.$$"
    printf '%s\n' "$declared" | diff - "${TMPDIR:-/tmp}/corvex_exported.$$" || true
    rm -f "${TMPDIR:-/tmp}/corvex_exported.$$"
    exit 1
fi
count=$(printf '%s\n' "$exported" | wc -l)
echo "exports: $count corvex_* functions, nothing else"
