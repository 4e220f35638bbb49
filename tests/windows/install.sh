#!/usr/bin/env bash
# The Windows installer under wine: installed silently in a fresh prefix of its own, the files,
# the Start menu's shortcut and the uninstall entry looked at, the programs started from where it
# put them, installed again, repaired, then uninstalled silently, after which nothing of it may
# be left. Then the same programs made into a newer version (by wixl, from STAGE) must replace
# it, and it may not replace that one.
#   install.sh MSI VERSION PREFIX WIXL WXS STAGE
# What wine cannot show: UAC's elevation of a per-machine install (everything runs as one user
# with every right), SmartScreen's warning for an unsigned MSI, a real Start menu (only the .lnk
# file and its target are looked at), and the all-users Start menu (see ProgramMenuFolder below).
set -uo pipefail
if [ $# -ne 6 ] || [ -z "$3" ]; then
    echo "usage: install.sh MSI VERSION PREFIX WIXL WXS STAGE" >&2
    exit 2
fi
msi=$(realpath "$1") version=$2 wixl=$4 wxs=$(realpath "$5") stage=$6
export WINEPREFIX=$3 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

source "$(dirname "${BASH_SOURCE[0]}")/../window/common.sh"
trap 'wineserver -k 2>/dev/null; stop_all' EXIT

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
# Wine garbles a pipe, so a program's output goes to files.
run() {
    wine "$@" </dev/null >"$work/out" 2>"$work/err"
}
show() {
    tr -d '\r' <"$work/out"
    tr -d '\r' <"$work/err" >&2
}

# The window needs a display of its own, which wine's first program must already see.
unset WAYLAND_DISPLAY
start_xvfb || { print_logs; echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=$xvfb_display

# A fresh prefix each time, so that no earlier run's install is found and nothing of it is
# taken for what this run left.
wineserver -k 2>/dev/null
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p
run wineboot -i || { show; echo "FAIL: wineboot could not make the prefix"; exit 1; }

drive_c=$WINEPREFIX/drive_c
installed="$drive_c/Program Files/Weavelot"
all_users_programs=$(realpath -m "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs")
files=(weavelot.exe weavelot-merge.exe LICENSE.txt weavelot.ico)

# The product's uninstall entries, as `reg query /s` prints them: each key's line and values.
uninstall_entries() {
    run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s
    tr -d '\r' <"$work/out" | awk '
        function flush() { if (found) printf "%s", block; found = 0 }
        /^HKEY_/ { flush(); block = $0 "\n"; next }
        { block = block $0 "\n" }
        /^ +DisplayName +REG_SZ +Weavelot$/ { found = 1 }
        END { flush() }'
}
value() { # value NAME, from the entry on standard input
    awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}

# msiexec OPTION MSI NAME [PROPERTY=VALUE...]: runs msiexec /OPTION on the package silently,
# its log in C:\NAME.log.
msiexec() {
    run msiexec "/$1" "$(winepath -w "$2" 2>/dev/null)" "${@:4}" /qn /l*v "C:\\$3.log"
}
log_tail() {
    show
    tail -40 "$drive_c/$1.log"
}

# check_entry VERSION: the one uninstall entry, of that version, with what Add/Remove Programs shows.
check_entry() {
    local entries count expected seen
    entries=$(uninstall_entries)
    count=$(grep -c '^HKEY_' <<<"$entries")
    if [ "$count" -ne 1 ]; then
        fail "$count uninstall entries named Weavelot, not one:" \
            "$(grep -E '^HKEY_|DisplayVersion' <<<"$entries" | tr -s ' ' | paste -sd ' ')"
        return
    fi
    for expected in "DisplayVersion=$1" "Publisher=Tarnwick" "NoModify=0x1"; do
        seen=$(value "${expected%%=*}" <<<"$entries")
        [ "$seen" = "${expected#*=}" ] ||
            fail "the uninstall entry's ${expected%%=*} is '$seen', not '${expected#*=}'"
    done
    grep -q 'UninstallString .*MsiExec.exe /X{' <<<"$entries" ||
        fail "the uninstall entry has no msiexec /X command: $entries"
}

# The files, and the shortcut where the installer's ProgramMenuFolder is.
check_files() {
    local file
    for file in "${files[@]}"; do
        [ -f "$installed/$file" ] || fail "no $file in C:\\Program Files\\Weavelot"
    done
    [ -f "$shortcut" ] || fail "no Weavelot.lnk in $menu"
}

check_nothing_left() {
    [ ! -e "$installed" ] ||
        fail "C:\\Program Files\\Weavelot is left: $(ls -A "$installed" | tr '\n' ' ')"
    [ ! -e "$shortcut" ] || fail "the Start menu's Weavelot.lnk is left"
    [ ! -e "$menu" ] || fail "the Start menu's Weavelot folder is left"
    [ ! -e "$all_users_programs/Weavelot" ] ||
        fail "the all-users Start menu's Weavelot folder is left"
    [ -z "$(uninstall_entries)" ] || fail "the uninstall entry is left"
    [ -z "${icon_file:-}" ] || [ ! -e "$icon_file" ] || fail "the product's icon $icon is left"
    run reg query 'HKLM\Software\Tarnwick' && fail "HKLM\\Software\\Tarnwick is left"
}

# Installed.
if ! msiexec i "$msi" install; then
    log_tail install
    echo "FAIL: msiexec /i $msi /qn failed"
    exit 1
fi

# A per-machine install puts the shortcut in the all-users Start menu. Wine's installer takes
# the user's Start menu for ProgramMenuFolder whatever ALLUSERS says, so under wine the shortcut
# is looked for where the installer's ProgramMenuFolder is, and the all-users place goes
# unchecked.
programs=$(tr -d '\r' <"$drive_c/install.log" | sed -n 's/^Property(S): ProgramMenuFolder = //p')
programs=$(realpath -m "$(winepath -u "$programs" 2>/dev/null)")
if [ -z "$programs" ]; then
    fail "the install's log names no ProgramMenuFolder"
    programs=$all_users_programs
elif [ "$programs" != "$all_users_programs" ]; then
    echo "note: the installer's ProgramMenuFolder is $programs, not the all-users one (wine's)"
fi
menu="$programs/Weavelot"
shortcut="$menu/Weavelot.lnk"

check_files
cmp -s "$installed/LICENSE.txt" "$(dirname "$0")/../../LICENSE" ||
    fail "LICENSE.txt is not the licence"
check_entry "$version"
# Add/Remove Programs shows an installed product with the icon that ARPPRODUCTICON names.
run reg query 'HKLM\Software\Classes\Installer\Products' /s
icon=$(tr -d '\r' <"$work/out" | awk '/^HKEY_/ { icon = "" }
    $1 == "ProductIcon" { icon = $3 } $1 == "ProductName" && $3 == "Weavelot" { print icon }')
case $icon in
'') fail "the product has no ProductIcon for Add/Remove Programs" ;;
*weavelot.ico)
    icon_file=$(winepath -u "$icon" 2>/dev/null)
    [ -f "$icon_file" ] || fail "the product's icon $icon is not there"
    ;;
*) fail "the product's icon is $icon, not weavelot.ico" ;;
esac

run "C:\\Program Files\\Weavelot\\weavelot-merge.exe" --version
status=$?
grep -q "^weavelot-merge (Weavelot) $version$" <(tr -d '\r' <"$work/out") ||
    { show; fail "the installed weavelot-merge.exe --version (status $status) did not print $version"; }

if [ -f "$shortcut" ]; then
    # The link keeps its target in ANSI and its icon's place in UTF-16.
    strings -a "$shortcut" | grep -qx 'C:\\Program Files\\Weavelot\\weavelot.exe' ||
        fail "Weavelot.lnk does not point at C:\\Program Files\\Weavelot\\weavelot.exe"
    strings -a -el "$shortcut" | grep -q '\\weavelot\.ico$' ||
        fail "Weavelot.lnk has not the Weavelot icon"
    # Opened as the Start menu opens it: through the shell, which follows the link.
    wine start /unix "$shortcut" </dev/null >"$work/start.out" 2>&1
    within 30 xdotool search --onlyvisible --name '^Weavelot$' >/dev/null 2>&1 ||
        fail "opening Weavelot.lnk showed no window titled Weavelot within 30 s"
    run taskkill /f /im weavelot.exe || { show; fail "taskkill could not end weavelot.exe"; }
fi
run reg query 'HKLM\Software\Tarnwick\Weavelot' /v Shortcut ||
    fail "the shortcut's component has no HKLM\\Software\\Tarnwick\\Weavelot value"

# The same package once more changes nothing.
msiexec i "$msi" again || { log_tail again; fail "msiexec /i $msi /qn failed a second time"; }
check_files
check_entry "$version"
# The repair that Add/Remove Programs offers puts back a file that was removed. Wine's msiexec /f
# finds no such product (1605) in a per-machine install, so it is asked for as /fp asks it.
rm -f "$installed/weavelot-merge.exe"
msiexec i "$msi" repair REINSTALL=ALL REINSTALLMODE=p ||
    { log_tail repair; fail "msiexec /i $msi REINSTALL=ALL REINSTALLMODE=p /qn failed"; }
check_files

# Uninstalled.
msiexec x "$msi" uninstall || { log_tail uninstall; fail "msiexec /x $msi /qn failed"; }
check_nothing_left

# Upgraded: the same programs as the next version replace this one, and this one may not then
# replace them.
next=${version%.*}.$((${version##*.} + 1))
(cd "$stage" && "$wixl" -a x64 -o "$work/next.msi" -D Version="$next" "$wxs") ||
    { echo "FAIL: wixl could not make version $next"; exit 1; }
msiexec i "$msi" old || { log_tail old; fail "msiexec /i $msi /qn failed after its uninstall"; }
if msiexec i "$work/next.msi" upgrade; then
    check_files
    check_entry "$next"
    run "C:\\Program Files\\Weavelot\\weavelot-merge.exe" --version
    [ "$(tr -d '\r' <"$work/out" | head -n 1)" = "weavelot-merge (Weavelot) $version" ] ||
        { show; fail "after the upgrade, the installed weavelot-merge.exe did not run"; }
else
    log_tail upgrade
    fail "msiexec /i of version $next over $version failed"
fi
# Refused by the launch condition that the newer version found makes false, with
# ERROR_INSTALL_FAILURE (1603, of which a Linux process's status keeps the low byte, 67); wine's
# log does not give the condition's message, and /qn shows none.
msiexec i "$msi" downgrade
status=$?
if [ "$status" -eq 0 ]; then
    fail "version $version installed over $next"
elif [ "$status" -ne $((1603 % 256)) ] || ! grep -q '^Property(S): WIX_DOWNGRADE_DETECTED = {' \
    <(tr -d '\r' <"$drive_c/downgrade.log"); then
    log_tail downgrade
    fail "version $version over $next failed with status $status, not as a downgrade"
fi
check_entry "$next"
msiexec x "$work/next.msi" uninstall-next ||
    { log_tail uninstall-next; fail "msiexec /x of version $next failed"; }
check_nothing_left

[ "$failed" -eq 0 ] && echo "installed, started, repaired, upgraded and uninstalled Weavelot $version"
exit "$failed"
