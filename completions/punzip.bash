# bash completion for punzip: options, ZIP archives for the first word, and member names of
# that archive (from punzip -1) for the patterns.
_punzip() {
    local cur prev words cword
    _init_completion 2>/dev/null || {
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    }
    case $prev in
        --cacert)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        -d)
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        -T)
            COMPREPLY=($(compgen -W "1 2 4 8 $(nproc 2>/dev/null)" -- "$cur"))
            return
            ;;
        -P)
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-l -v -1 --json -z -t -p -c -x -C -D -d -o -n -f -u -j -a -K
            -X --same-owner --no-same-owner -T -P -q -qq --quiet -V --verbose --no-recover --cacert -h
            --help --version" -- "$cur"))
        return
    fi
    # The archive: the first word that is no option and no option's value.
    local i archive=
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -d | -T | -P | --cacert) ((i++)) ;;
            -*) ;;
            *) archive=${words[i]}; break ;;
        esac
    done
    if [[ -z $archive ]]; then
        # ZIP archives and directories, picked by a case pattern: a -X filter in the @(...)
        # form would need extglob, which only the bash-completion package turns on.
        local name
        COMPREPLY=()
        while IFS= read -r name; do
            case $name in
                *.zip | *.ZIP | *.jar | *.JAR) COMPREPLY+=("$name") ;;
                *) [[ -d $name ]] && COMPREPLY+=("$name") ;;
            esac
        done < <(compgen -f -- "$cur")
        return
    fi
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "$(punzip -1 "$archive" 2>/dev/null)" -- "$cur"))
}
complete -o filenames -F _punzip punzip
