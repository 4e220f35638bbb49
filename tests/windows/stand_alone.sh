#!/usr/bin/env bash
# A Windows program of ours must run where only Windows is installed: it may import Windows' own
# DLLs alone (MinGW's libstdc++, libgcc and libssp are linked in), and it must carry the
# hardening Windows offers: ASLR with high entropy, DEP, and the fortified calls.
#   stand_alone.sh OBJDUMP NM PROGRAM...
set -euo pipefail
objdump=$1 nm=$2
shift 2
system_dlls='^(kernel32|msvcrt|advapi32|shell32|ole32|user32|gdi32|comdlg32|comctl32)\.dll$'
status=0
for program in "$@"; do
    headers=$("$objdump" -p "$program")
    while read -r dll; do
        grep -qiE "$system_dlls" <<<"$dll" || {
            echo "$program imports $dll, which Windows does not have"
            status=1
        }
    done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
    for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
        grep -qw "$flag" <<<"$headers" || { echo "$program lacks $flag"; status=1; }
    done
    # MinGW replaces calls such as memcpy with checked ones (__memcpy_chk) only under
    # _FORTIFY_SOURCE; the stack protector's own __stack_chk_* are no sign of it.
    symbols=$("$nm" "$program")
    # (Not a pipe: grep -q ends at the first match, and pipefail would count the writer's
    # SIGPIPE as a failure.)
    grep -qE ' __[a-z0-9_]+_chk$' < <(grep -v '__stack_chk' <<<"$symbols") || {
        echo "$program was not built with _FORTIFY_SOURCE"
        status=1
    }
done
exit $status
