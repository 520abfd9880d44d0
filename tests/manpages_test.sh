#!/usr/bin/env bash
# The manual pages and the bash completions against the programs they
# describe: every option --help lists is in the page's OPTIONS and in the
# completion's option words, and neither lists an option the program lacks;
# the completions offer what each place of the command line takes; the pages
# render without a groff warning.
# quordel's page describes its windows and --headless and sends the reader
# to quordeld(8) for the rest, which quordeld's page lists.
# Usage: manpages_test.sh QUORDEL QUORDELD QUORDEL_CLIENT (the built programs)
set -uo pipefail
quordel=$1
daemon=$2
client=$3
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/packages.sh"
install_missing groff-base || exit 1

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The options of a program's --help, one a line: the first column of its
# Options section ("-h, --help", "--dir <DIR>").
help_options() {
    "$1" --help | awk '/^Options:/ { on = 1; next } on && /^$/ { exit } on && /^  +-/' |
        sed -E 's/^ +//; s/  .*//; s/ <[^>]*>//g' | tr ',' '\n' | tr -d ' ' | sort -u
}

# The options a page lists: the tags (the line after .TP) of its OPTIONS
# section, with fonts and escaped hyphens undone.
page_options() {
    awk '/^\.SH/ { on = ($0 ~ /^\.SH "?OPTIONS"?$/) } on && tag { print } { tag = on && /^\.TP/ }' "$1" |
        sed -E 's/\\f[BIRP]//g; s/\\-/-/g' | grep -oE '(^|[ ",])--?[a-z][a-z0-9-]*' |
        sed -E 's/^[ ",]//' | sort -u
}

# complete_line SCRIPT LINE: the words the completion offers at the end of
# LINE, sorted, one a line. Words are split at blanks and at "=", as bash
# does, and the function is the one SCRIPT registers for the program.
complete_line() {
    bash -c '
        source "$1" || exit 1
        line=$2
        read -ra COMP_WORDS <<<"${line//=/ = }"
        [[ $line == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$line
        COMP_POINT=${#line}
        spec=$(complete -p "${COMP_WORDS[0]}") || exit 1
        function=$(sed -E "s/.*-F ([^ ]+).*/\\1/" <<<"$spec")
        "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"
    ' complete_line "$@" | sed '/^$/d' | sort
}

# expect_same WHAT EXPECTED ACTUAL: both newline-separated lists.
expect_same() {
    if [[ $2 != "$3" ]]; then
        fail "$1"
        diff <(echo "$2") <(echo "$3") | sed -n 's/^[<>]/  &/p' >&2
        echo "  (< expected, > found)" >&2
    fi
}

# Known names for the completion of file names (one with a space, which must
# come through whole), and an empty directory.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
empty=$scratch/empty
mkdir "$empty" "$scratch/data dir" "$scratch/srv"
touch "$scratch/quordel.ini" "$scratch/records.txt"

# The pages, and the completion each program's options are offered by.
declare -A pages=([quordel]=quordel.1 [quordeld]=quordeld.8 [quordel-client]=quordel-client.1)
declare -A completions=([quordel]=quordel [quordeld]=quordel [quordel-client]=quordel-client)
for program in "$quordel" "$daemon" "$client"; do
    name=$(basename "$program")
    page=$root/share/man/${pages[$name]}
    completion=$root/share/completion/${completions[$name]}
    all=$(help_options "$program")
    long=$(grep -e '^--' <<<"$all")
    [[ $long == *--help* ]] || fail "$name --help lists no options"

    if [[ $name == quordel ]]; then
        # Its own page's options and quordeld's, together, are its options.
        listed=$(page_options "$page")
        expect_same "quordel.1: OPTIONS are quordel's" "" "$(comm -13 <(echo "$all") <(echo "$listed"))"
        expect_same "quordel.1 and quordeld.8: OPTIONS against --help" "$all" \
            "$(sort -u <(echo "$listed") <(page_options "$root/share/man/quordeld.8"))"
    else
        expect_same "${pages[$name]}: OPTIONS against --help" "$all" "$(page_options "$page")"
    fi
    expect_same "$name completion of '--' against --help" "$long" \
        "$(complete_line "$completion" "$name --")"
    expect_same "$name completion of '-' against --help" "$all" \
        "$(complete_line "$completion" "$name -")"

    # An option taking a value is followed by its value, never by options or
    # commands: a value option the completion does not know would get those.
    for option in $("$program" --help | sed -nE 's/^ +(-[a-z], )?(--[a-z-]+) <.*/\2/p'); do
        for line in "$name $option " "$name $option="; do
            offered=$(cd "$empty" && complete_line "$completion" "$line" | grep -E '^(-|get$|put$)')
            [[ -z $offered ]] || fail "$name completion offers '${offered//$'\n'/ }' after '$line'"
        done
    done

    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [[ -z $warnings ]] || fail "${pages[$name]} renders with warnings: $warnings"
    title=$(groff -man -Tutf8 "$page" 2>/dev/null | sed -n 's/\x1b\[[0-9;]*m//g; s/.\x08//g; /^NAME$/{n;p;q}')
    [[ $title == *"$name - "* ]] || fail "${pages[$name]}: the NAME line is '$title'"
done

# What each place of the command line takes.
cd "$scratch" || exit 1
nl=$'\n'
server=$root/share/completion/quordel
expect_same "quordel --dir: directories" "data dir${nl}empty${nl}srv" "$(complete_line "$server" 'quordel --dir ')"
expect_same "quordel --dir=: directories" "srv" "$(complete_line "$server" 'quordel --headless --dir=s')"
expect_same "quordel --config: files" "data dir${nl}empty${nl}quordel.ini${nl}records.txt${nl}srv" \
    "$(complete_line "$server" 'quordel --config ')"
expect_same "quordel --idle-timeout: nothing" "" "$(complete_line "$server" 'quordel --idle-timeout ')"
expect_same "quordel: no operands" "" "$(complete_line "$server" 'quordel --check s')"

client_completion=$root/share/completion/quordel-client
expect_same "quordel-client: the commands" "get${nl}put" \
    "$(complete_line "$client_completion" 'quordel-client --port 2100 --quiet ')"
expect_same "quordel-client: a command after --port=" "put" \
    "$(complete_line "$client_completion" 'quordel-client --port=2100 p')"
expect_same "quordel-client put: files" "records.txt" \
    "$(complete_line "$client_completion" 'quordel-client put r')"
expect_same "quordel-client get: files" "data dir${nl}empty${nl}quordel.ini${nl}records.txt${nl}srv" \
    "$(complete_line "$client_completion" 'quordel-client --timeout 2.5 get ')"
expect_same "quordel-client: nothing after the file" "" \
    "$(complete_line "$client_completion" 'quordel-client get out.txt ')"
expect_same "quordel-client --port: nothing" "" \
    "$(complete_line "$client_completion" 'quordel-client put records.txt --port ')"

if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "manual pages and completions match --help"
