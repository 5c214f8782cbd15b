#!/bin/sh
# The link library's layers only include downwards:
# protocol -> config -> transport -> runtime -> c_api.
# Usage: check_layers.sh LINK_DIR
set -eu
cd "$1"
layers="protocol config transport runtime c_api"
failed=0
below=""
for layer in $layers; do
    for other in $layers; do
        case " $below $layer " in *" $other "*) continue ;; esac
        if grep -rn "#include \"link/$other/" "$layer"; then
            echo "$layer includes the higher layer $other"
            failed=1
        fi
    done
    below="$below $layer"
done
exit $failed
