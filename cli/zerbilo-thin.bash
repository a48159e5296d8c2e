# bash completion for zerbilo-thin                           -*- shell-script -*-

_zerbilo_thin() {
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -n | --interval | -h | --help | --version)
            return
            ;;
        -m | --mode)
            COMPREPLY=($(compgen -W 'simple average minmax' -- "$cur"))
            return
            ;;
        --compress)
            COMPREPLY=($(compgen -W 'gz zst xz bz2' -- "$cur"))
            return
            ;;
        --precision)
            COMPREPLY=($(compgen -W 'single double' -- "$cur"))
            return
            ;;
        -d | --delimiter)
            # The semicolon escaped, so that the shell does not end the command there.
            COMPREPLY=($(compgen -W 'auto tab , \\;' -- "$cur"))
            return
            ;;
        --decimal-comma)
            # Its WHEN only after "=": without one it means always.
            if $split; then
                COMPREPLY=($(compgen -W 'always never auto' -- "$cur"))
                return
            fi
            ;;
        -k | --keep-lines)
            COMPREPLY=($(compgen -W 'auto 0 1 2 3' -- "$cur"))
            return
            ;;
        -o | --output)
            _filedir
            return
            ;;
        -O | --output-dir)
            _filedir -d
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--interval= --mode= --keep-lines= --keep-text
            --delimiter= --decimal-comma --precision= --output= --output-dir= --compress= --quiet --verbose --help
            --version' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
} &&
    complete -F _zerbilo_thin zerbilo-thin

# ex: filetype=sh
