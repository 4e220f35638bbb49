#!/usr/bin/env bash
# Builds the Debian package from this build tree, installs it with dpkg, checks that the
# installed files work and belong together, and removes the package again.
set -euo pipefail
cpack=$1 config=$2 version=$3 fortified=$4

skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "installing the package with dpkg needs root"
# Test runs from every checkout on this machine share its package database: one at a time.
mkdir -p /run/lock
exec 9>/run/lock/weavelot-package-test
flock 9
if dpkg-query -W -f='${Status}' weavelot 2>/dev/null | grep -q 'ok installed'; then
    skip "a weavelot package is already installed; remove it (dpkg -r weavelot) to run this test"
fi

work=$(mktemp -d)
installed=false
cleanup() {
    if $installed; then dpkg -r weavelot >/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

"$cpack" --config "$config" -B "$work" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    fail "cpack could not build the package"
}
deb=$work/weavelot_${version}-1_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "cpack did not write $(basename "$deb")"

report=$(lintian --pedantic --display-info --fail-on error,warning "$deb" 2>&1) ||
    fail "lintian finds errors or warnings in the package:
$report"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libqt6widgets6; do
    sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends" | grep -qx "$lib" ||
        fail "Depends lacks $lib: $depends"
done

installed=true
dpkg -i "$deb" >/dev/null

app_id=com.tarnwick.Weavelot
desktop=/usr/share/applications/$app_id.desktop
metainfo=/usr/share/metainfo/$app_id.metainfo.xml
icons=/usr/share/icons/hicolor
svg=$icons/scalable/apps/$app_id.svg
files=$(dpkg -L weavelot)
doc=/usr/share/doc/weavelot
completion=/usr/share/bash-completion/completions/weavelot-merge
for f in /usr/bin/weavelot /usr/bin/weavelot-merge "$desktop" "$metainfo" "$svg" \
    /usr/share/man/man1/weavelot.1.gz /usr/share/man/man1/weavelot-merge.1.gz \
    $doc/copyright $doc/changelog.Debian.gz "$completion"; do
    grep -qx "$f" <<<"$files" || fail "the package does not install $f"
done
[ "$(zcat $doc/changelog.Debian.gz | dpkg-parsechangelog -l - -S Version)" = \
    "$(dpkg-query -W -f='${Version}' weavelot)" ] ||
    fail "the changelog's latest entry is not for the package's version"

# The programs are stripped of the compiler's notes, position independent and fully read-only
# after relocation (RELRO with BIND_NOW).
for program in /usr/bin/weavelot /usr/bin/weavelot-merge; do
    ! grep -q ' \.comment ' <<<"$(readelf -S -W "$program")" || fail "$program keeps .comment"
    grep -q 'Type: *DYN ' <<<"$(readelf -h "$program")" || fail "$program is not a PIE"
    grep -q GNU_RELRO <<<"$(readelf -l -W "$program")" || fail "$program has no RELRO segment"
    grep -q '(FLAGS) *BIND_NOW' <<<"$(readelf -d "$program")" || fail "$program lacks BIND_NOW"
done
# glibc replaces calls such as snprintf with their checked variants (__snprintf_chk) only when the
# program was built with _FORTIFY_SOURCE; the stack protector's __stack_chk_fail is no sign of it.
if [ "$fortified" = yes ]; then
    checked=$(readelf --dyn-syms -W /usr/bin/weavelot-merge | grep -v ' __stack_chk_fail@')
    grep -qE ' __[a-z0-9_]+_chk@' <<<"$checked" ||
        fail "weavelot-merge was not built with _FORTIFY_SOURCE"
fi

desktop-file-validate "$desktop"
# The component ID keeps its capital letter (the desktop file, the icons and the window's app
# ID carry it), so that pedantic hint is the one finding allowed.
report=$(appstreamcli validate --pedantic --no-net "$metainfo") || fail "$report"
findings=$(grep -E '^[EWIP]: ' <<<"$report" | grep -v ' cid-contains-uppercase-letter ' || true)
[ -z "$findings" ] || fail "appstreamcli validate --pedantic: $report"
grep -q "<release version=\"$version\"" "$metainfo" || fail "$metainfo has no release $version"
[ "$(sed -n 's/^Exec=//p' "$desktop")" = weavelot ] || fail "the menu entry must start weavelot"
[ "$(sed -n 's/^Icon=//p' "$desktop")" = $app_id ] || fail "the menu entry names another icon"
for size in 16 24 32 48 64 128 256; do
    icon=$icons/${size}x$size/apps/$app_id.png
    grep -qx "$icon" <<<"$files" || fail "the package does not install $icon"
    file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "$icon: $(file -b "$icon")"
done
file -b "$svg" | grep -q '^SVG ' || fail "$svg: $(file -b "$svg")"

# Every option that --help lists is described in the manual page.
manual=$(zcat /usr/share/man/man1/weavelot-merge.1.gz)
for option in $(/usr/bin/weavelot-merge --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "${option//-/\\-}" <<<"$manual" || fail "weavelot-merge.1 lacks $option"
done
for page in weavelot weavelot-merge; do
    warnings=$(zcat /usr/share/man/man1/$page.1.gz | groff -man -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$page.1: $warnings"
done

# --version as GNU programs give it, with the copyright that the package's copyright file states.
about=$(/usr/bin/weavelot-merge --version)
[ "$(head -n 1 <<<"$about")" = "weavelot-merge (Weavelot) $version" ] ||
    fail "weavelot-merge --version: $about"
holder=$(sed -n '0,/^Copyright: /s/^Copyright: //p' $doc/copyright)
grep -qxF "Copyright (C) $holder" <<<"$about" ||
    fail "weavelot-merge --version does not tell the copyright of $doc/copyright ($holder): $about"

# bash-completion loads the completion by the command's name: Tab, typed into an interactive
# bash on a terminal (script(1) makes one), completes an option; C-x writes the line down.
{
    echo 'unset HISTFILE; source /usr/share/bash-completion/bash_completion'
    printf 'bind -x %q\n' "\"\\C-x\": printf '%s\\n' \"\$READLINE_LINE\" >$work/line"
} >"$work/bashrc"
printf 'weavelot-merge --fi\t\030\001\013exit\n' | TERM=dumb INPUTRC=/dev/null timeout 30 \
    script -qec "bash --noprofile --rcfile $work/bashrc -i" /dev/null >/dev/null ||
    fail "bash on a terminal ended with status $?"
[ "$(cat "$work/line")" = "weavelot-merge --files-from=" ] ||
    fail "Tab after 'weavelot-merge --fi' gave '$(cat "$work/line")', not --files-from= ($completion)"

# The window program starts (its libraries and Qt's platform plugins are there) and waits.
status=0
QT_QPA_PLATFORM=offscreen timeout 3 /usr/bin/weavelot >"$work/weavelot.log" 2>&1 || status=$?
[ $status -eq 124 ] || fail "weavelot ended at once with status $status: $(cat "$work/weavelot.log")"

# A small merge with the installed program: LF and CR LF pages, both cases of body tag.
cd "$work"
printf '<html><head><title>One</title></head>\n<body bgcolor="white">\n<p>First</p>\n</body></html>\n' >one.htm
printf '<HTML><BODY>\r\nSecond &amp; last\r\n</BODY></HTML>\r\n' >two.html
written=$(/usr/bin/weavelot-merge -b -l -o merged.html one.htm two.html)
[ "$written" = merged.htm ] || fail "weavelot-merge printed '$written', not merged.htm"
head -n 1 merged.htm | grep -qE $'^<html><head><title>Tarnwick - Weavelot,   [^<]+</title></head><body>\r$' ||
    fail "unexpected header: $(head -n 1 merged.htm)"
printf '%s\r\n' \
    '  <li><a href="#a0"><b>one.htm</b></a></li>' \
    '  <li><a href="#a1"><b>two.html</b></a></li>' \
    '' '' \
    '<hr><p align=center><b><big>one.htm</big></b></p><hr><a name="a0"></a>' '' \
    ' ' '<p>First</p>' '' '' \
    '<hr><p align=center><b><big>two.html</big></b></p><hr><a name="a1"></a>' '' \
    ' ' 'Second &amp; last' '' >expected
printf '</body></html>' >>expected
tail -n +2 merged.htm | cmp - expected || fail "the merged document differs from the expected bytes"

# The same pages named on standard input, the document on standard output: the same bytes.
printf 'one.htm\0two.html\0' | /usr/bin/weavelot-merge -b -l -0 --files-from=- -o - >piped ||
    fail "weavelot-merge -o - ended with status $?"
tail -n +2 piped | cmp - expected || fail "the document on standard output differs"

dpkg -r weavelot >/dev/null
installed=false
while read -r f; do
    [ -d "$f" ] || [ ! -e "$f" ] || fail "$f is still there after removal"
done <<<"$files"
echo "package weavelot_$version-1 installed, checked and removed"
