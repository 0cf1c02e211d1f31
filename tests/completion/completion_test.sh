#!/bin/bash
# Completes partial dabrin command lines with the installed completion file,
# as bash does on Tab, and checks the candidates offered.
# Usage: completion_test.sh COMPLETION_FILE
set -u
source /usr/share/bash-completion/bash_completion || exit 1
source "$1" || exit 1
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" && mkdir -p srv/dosc srv/dosd && touch DIR1 DIR.LST
failed=0

# expect WANTED WORD...: the candidates for the last word, sorted, one blank
# apart. A "=" word is typed against its neighbours, as bash splits
# --dir-list=D into three words.
expect() {
    local wanted=$1 word previous=""
    shift
    COMP_WORDS=(dabrin "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=dabrin
    for word in "$@"; do
        if [[ $word == "=" || $previous == "=" ]]; then
            COMP_LINE+=$word
        else
            COMP_LINE+=" $word"
        fi
        previous=$word
    done
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _dabrin dabrin "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
    if [[ "${got% }" != "$wanted" ]]; then
        echo "completing '${COMP_LINE}': wanted '$wanted', got '${got% }'" >&2
        failed=1
    fi
}

expect "--days= --dir-list= --drive= --dry-run" --d
expect "--drive= --dry-run" --dr
expect "--quiet" --q
expect "--check --cnames=" --c
expect "--restore --rewrap= --run=" --r
expect "--rewrap=" --rew
expect "all dated" --days=14 --rewrap ""
expect "dated" --rewrap = d
expect "--run=" --ru
expect "--keep=" --k
expect "--generation=" --g
expect "--verbose --version" --ver
expect "--ignore-file= --ignore-member=" --i
expect "--ignore-file=" --ignore-f
expect "--log-file=" --l
expect "-v" -v
expect "DIR.LST DIR1" D
expect "DIR.LST DIR1" --days=14 D
expect "DIR.LST DIR1" --dir-list D
expect "DIR.LST DIR1" --dir-list = D
expect "DIR.LST DIR1" --cnames D
expect "DIR.LST DIR1" --cnames = D
expect "DIR.LST DIR1" --restore --log-file D
expect "DIR.LST DIR1" --check D
expect "" --days ""
expect "" --wait 9
expect "" --restore --run 2027
expect "" --restore --generation ""
expect "" --check --ignore-member D
expect "" --check --ignore-member = D
expect "" --check --ignore-file D
expect "" --check --ignore-file = D
expect "srv/" --drive C:s
expect "srv/dosc/ srv/dosd/" --drive C:srv/
exit "$failed"
