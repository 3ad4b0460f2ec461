# bash completion for morvel: the option argument completes to the listing
# forms and operations, the input and output arguments to file names, and
# a start offset ("+hex") to nothing, since only its writer knows it.
_morvel()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    case $cur in
    +*) return 0 ;;
    esac
    # The option is recognised in the first argument alone; the input and
    # the output file follow it, or stand first and second without it.
    local first=1
    if [[ $COMP_CWORD -gt 1 && ${COMP_WORDS[1]} == -* ]]; then
        first=2
    fi
    if [[ $COMP_CWORD -eq 1 && $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-1 -2 -3 -21 -31 -k -k1 -k2 -k3 -c -s' -- "$cur"))
    elif [[ $COMP_CWORD -le $((first + 1)) ]]; then
        compopt -o filenames 2>/dev/null
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
    return 0
}
complete -F _morvel morvel
