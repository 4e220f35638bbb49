#!/usr/bin/env bash
# Completes weavelot-merge's command lines with its bash completion in a folder of pages, files
# and folders, once with bash-completion's library loaded and once with the completion alone:
# both must offer the same.
#   completion_test.sh COMPLETION MERGER
set -euo pipefail
completion=$(realpath "$1") merger=$(realpath "$2")
library=${BASH_COMPLETION_LIBRARY:-/usr/share/bash-completion/bash_completion}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/here" "$work/here/sub dir" "$work/here/site.html"
(cd "$work/here" && touch -- one.htm Two.HTML 'my page.html' "it's.htm" Old.Asp a.shtm b.SHTML \
    -dash.htm notes.txt list.txt 'sub dir/inner.htm' 'sub dir/x.txt')

# What each line offers, the cursor at its end, names between |.
pages="-dash.htm|Old.Asp|Two.HTML|a.shtm|b.SHTML|it's.htm|my page.html|one.htm|site.html|sub dir"
files="$pages|list.txt|notes.txt"
long='--bookmarks|--files-from=|--help|--lines|--null|--open|--output|--readable|--version'
short='-0|-V|-b|-h|-l|-o'
cases=(
    # Pages, in any case, and folders to go into; quoted as the user types them.
    'weavelot-merge ' "$pages"
    'weavelot-merge my' 'my page.html'
    'weavelot-merge my\ p' 'my page.html'
    "weavelot-merge 'my p" 'my page.html'
    'weavelot-merge "sub d' 'sub dir'
    'weavelot-merge sub\ dir/' 'sub dir/inner.htm'
    "weavelot-merge it\\'" "it's.htm"
    'weavelot-merge -b -l o' 'one.htm'
    'weavelot-merge -o out.htm O' 'Old.Asp'
    'weavelot-merge n' ''
    # Options.
    'weavelot-merge -' "$short|$long"
    'weavelot-merge --' "$long"
    'weavelot-merge --o' '--open|--output'
    'weavelot-merge --fi' '--files-from='
    'weavelot-merge one.htm --r' '--readable'
    'weavelot-merge -x' ''
    # Any file, or - for the standard stream, for the output and for a list.
    'weavelot-merge -o ' "$files|-"
    'weavelot-merge --output n' 'notes.txt'
    'weavelot-merge --out l' 'list.txt'
    'weavelot-merge -bo l' 'list.txt'
    'weavelot-merge -o -' '-|-dash.htm'
    'weavelot-merge -o "sub dir/' 'sub dir/inner.htm|sub dir/x.txt'
    'weavelot-merge --output=n' 'notes.txt'
    'weavelot-merge --files-from=' "$files|-"
    'weavelot-merge --files-from=l' 'list.txt'
    'weavelot-merge -0 --files-from ' "$files|-"
    'weavelot-merge --files-from list.txt ' "$pages"
    # An option's value is not an option, and a value given with it takes no further word.
    'weavelot-merge -o -o ' "$pages"
    'weavelot-merge -o -h ' "$pages"
    'weavelot-merge -o -- -' "$short|$long"
    'weavelot-merge -onotes.txt l' ''
    'weavelot-merge --output=x.htm l' ''
    'weavelot-merge --bookmarks=' ''
    # After --, pages only, whatever they begin with.
    'weavelot-merge -- -' '-dash.htm'
    'weavelot-merge -l -- -o ' "$pages"
    # Nothing once help or the version is asked for.
    'weavelot-merge -h ' ''
    'weavelot-merge --help -' ''
    'weavelot-merge -V ' ''
    'weavelot-merge -bV -' ''
    'weavelot-merge --vers ' ''
)
expected=$work/expected
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    printf '%s\t%s\n' "${cases[i]}" "$(tr '|' '\n' <<<"${cases[i + 1]}" | LC_ALL=C sort -u | paste -sd '|')"
done >"$expected"

# Run by a bash of its own in the fixture's folder: sets COMP_WORDS, COMP_CWORD, COMP_LINE and
# COMP_POINT for each line read as bash sets them (the words broken at blanks and at "=", their
# quotes kept), calls the function that `complete` names for weavelot-merge and prints the line
# and its COMPREPLY, sorted.
cat >"$work/driver.sh" <<'EOF'
set -u
if [ "$1" = library ]; then
    source "$2"
fi
options_before=$(shopt -p; set +o)
source "$3"
handler=$(complete -p weavelot-merge | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
[ -n "$handler" ] || { echo "no completion function for weavelot-merge"; exit 1; }

split() {
    local line=$1 i c word= quote= open=false breaks=false
    COMP_WORDS=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $quote ]]; then
            word+=$c
            if [[ $c == \\ && $quote == \" ]]; then
                ((i++))
                word+=${line:i:1}
            elif [[ $c == "$quote" ]]; then
                quote=
            fi
            continue
        fi
        case $c in
        ' ')
            $open && COMP_WORDS+=("$word")
            word= open=false
            ;;
        =)
            if $open && ! $breaks; then
                COMP_WORDS+=("$word")
                word=
            fi
            word+=$c open=true breaks=true
            ;;
        *)
            if $open && $breaks; then
                COMP_WORDS+=("$word")
                word=
            fi
            word+=$c open=true breaks=false
            if [[ $c == \\ ]]; then
                ((i++))
                word+=${line:i:1}
            elif [[ $c == [\'\"] ]]; then
                quote=$c
            fi
            ;;
        esac
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
}

while IFS= read -r line; do
    split "$line"
    COMPREPLY=()
    "$handler" weavelot-merge "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    # A duplicate is harmless: readline shows each name once.
    printf '%s\t%s\n' "$line" "$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u | paste -sd '|')"
done
# Completing leaves the user's shell as it was: its options, and no variable of its own.
[ "$(shopt -p; set +o)" = "$options_before" ] || echo "the completion changed the shell's options"
for variable in cur prev words cword long unquoted mode word i j name names; do
    ! declare -p "$variable" >/dev/null 2>&1 || echo "the completion left the variable $variable"
done
EOF

failed=0
fail() {
    echo "FAILED $*"
    failed=1
}

# The table, with COMP_* set by the driver. Where the word at the cursor holds quotes,
# bash-completion's _filedir leaves them to compgen, which takes them off only while bash is
# really completing: with the library, quoted words are left to the terminal below.
simulate() {
    local how=$1 got=$work/simulated-$1 lines=$work/lines-$1
    if [ "$how" = library ]; then
        cut -f 1 "$expected" | grep -v "[\\\\'\"]" || true
    else
        cut -f 1 "$expected"
    fi >"$lines"
    (cd "$work/here" && bash --norc --noprofile "$work/driver.sh" "$how" "$library" "$completion" \
        <"$lines") >"$got" 2>&1
    awk -F '\t' 'NR == FNR { want[$1] = 1; next } $1 in want' "$lines" "$expected" |
        diff -u --label expected --label "offered ($how)" - "$got" ||
        fail "($how): the lines above offer other names"
    # Every option --help tells of is offered, with "=" where it takes a value.
    local offered option
    offered=$(awk -F '\t' '$1 == "weavelot-merge -" { print $2 }' "$got" | tr '|' '\n' | tr -d =)
    for option in $("$merger" --help | grep -oE -- '(^|[ ,])--?[a-zA-Z0-9][a-z-]*' | tr -d ' ,'); do
        grep -qxF -- "$option" <<<"$offered" ||
            fail "($how): $option, which --help tells of, is not offered"
    done
}

# What Tab leaves on the line, typed into an interactive bash on a terminal that script(1)
# makes: readline quotes the name, ends a folder with / and a finished word with a space.
typed=(
    'weavelot-merge my' 'weavelot-merge my\ page.html '
    'weavelot-merge my\ p' 'weavelot-merge my\ page.html '
    "weavelot-merge 'my p" "weavelot-merge 'my page.html' "
    'weavelot-merge "sub d' 'weavelot-merge "sub dir"/'
    'weavelot-merge sub\ dir/' 'weavelot-merge sub\ dir/inner.htm '
    'weavelot-merge it' "weavelot-merge it\\'s.htm "
    "weavelot-merge it\\'" "weavelot-merge it\\'s.htm "
    "weavelot-merge \"it'" "weavelot-merge \"it's.htm\" "
    'weavelot-merge --fi' 'weavelot-merge --files-from='
    'weavelot-merge --files-from=l' 'weavelot-merge --files-from=list.txt '
    'weavelot-merge --bo' 'weavelot-merge --bookmarks '
    'weavelot-merge -o n' 'weavelot-merge -o notes.txt '
    'weavelot-merge -- -' 'weavelot-merge -- -dash.htm '
)
on_terminal() {
    local how=$1 got=$work/typed-$1 rc=$work/bashrc-$1 i
    : >"$got"
    {
        echo 'unset HISTFILE'
        if [ "$how" = plain ]; then
            printf '! declare -F _init_completion >/dev/null || echo "bash-completion is loaded" >%q\n' "$got"
        else
            printf 'source %q\n' "$library"
        fi
        printf 'source %q\n' "$completion"
        # C-x writes the line down.
        printf 'bind -x %q\n' "\"\\C-x\": printf '%s\\n' \"\$READLINE_LINE\" >>$(printf %q "$got")"
    } >"$rc"
    # Each line, Tab, C-x, and C-a C-k to clear the line.
    {
        for ((i = 0; i < ${#typed[@]}; i += 2)); do
            printf '%s\t\030\001\013' "${typed[i]}"
        done
        echo exit
    } | (cd "$work/here" && TERM=dumb INPUTRC=/dev/null timeout 60 \
        script -qec "bash --noprofile --rcfile $(printf %q "$rc") -i" /dev/null >/dev/null) ||
        fail "($how): bash on a terminal ended with status $?"
    for ((i = 1; i < ${#typed[@]}; i += 2)); do
        printf '%s\n' "${typed[i]}"
    done | diff -u --label expected --label "after Tab ($how)" - "$got" ||
        fail "($how): Tab left other lines than those above"
}

simulate plain
on_terminal plain
if [ -f "$library" ]; then
    simulate library
    on_terminal library
elif [ "${CI:-}" = true ]; then
    fail ": bash-completion's library is missing ($library); scripts/deps.sh installs it"
else
    echo "SKIPPED with bash-completion's library: $library is missing (apt-get install bash-completion)"
    [ $failed -eq 0 ] && exit 77
fi
[ $failed -eq 0 ] || exit 1
echo "every command line completed as expected, with and without bash-completion"
