#!/usr/bin/env bash
# Checks that AVX instructions (VEX-coded, on xmm or ymm registers) in the engine come only from
# the AVX2 block copy's own functions, and that its object defines nothing else for the linker:
# an inline function or template it shared with the other objects could be taken for all of them,
# with AVX2 code a processor without it cannot run.
#
#   blockcopy_isolation.sh OBJDUMP NM 'OBJECT;...'
set -euo pipefail
objdump=$1 nm=$2
IFS=';' read -ra objects <<<"$3"
status=0
for object in "${objects[@]}"; do
    # Each function that has AVX instructions, once.
    found=$("$objdump" -d -C --no-show-raw-insn "$object" | awk '
        /^[0-9a-f]+ <.*>:$/ { sub(/^[0-9a-f]+ </, ""); sub(/>:$/, ""); function_name = $0; next }
        /[[:space:]]v[a-z0-9]+[[:space:]].*%[xyz]mm|%[yz]mm/ && !(function_name in seen) {
            seen[function_name] = 1
            print function_name
        }')
    case $object in
    *blockcopy_avx2.cpp.o | *blockcopy_avx2.cpp.obj)
        if [ -z "$found" ]; then
            echo "$object: no AVX code found in the AVX2 copy: the search is blind" >&2
            status=1
        fi
        # Start-up code (a sanitizer's, say) runs on every processor.
        if grep -v '^weavelot::' <<<"$found" | grep .; then
            echo "$object: AVX code outside the block copy" >&2
            status=1
        fi
        # Weak definitions too: those are the ones the linker may take for other objects.
        exported=$("$nm" -C -g --defined-only "$object" | sed -E 's/^[0-9a-f]* *[A-Za-z] //')
        if [ -z "$exported" ] || grep -v '^weavelot::detail::CopyAvx2(' <<<"$exported"; then
            echo "$object: defines more than the AVX2 copy for the linker" >&2
            status=1
        fi
        ;;
    *)
        if [ -n "$found" ]; then
            printf '%s: AVX code in\n%s\n' "$object" "$found" >&2
            status=1
        fi
        ;;
    esac
done
exit $status
