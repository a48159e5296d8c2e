#!/usr/bin/env bash
# The bash completion of zerbilo-thin offers every long option that --help
# lists (and no other), and the values of --mode. Skipped (77) without the
# bash-completion package.
#
#   completion_test.sh ZERBILO_THIN COMPLETION_FILE
set -euo pipefail
thin=$1 completion=$2
lib=/usr/share/bash-completion/bash_completion
[ -r "$lib" ] || { echo "SKIP: bash-completion is not installed"; exit 77; }
# shellcheck source=/dev/null
source "$lib"
# shellcheck source=../../cli/zerbilo-thin.bash
source "$completion"

# complete_words WORD...: what completing the last word offers, sorted.
complete_words() {
  COMP_WORDS=(zerbilo-thin "$@")
  COMP_CWORD=$#
  COMP_LINE="zerbilo-thin $*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _zerbilo_thin zerbilo-thin "${!#}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null  # compopt works only under completion
  printf '%s\n' "${COMPREPLY[@]}" | sed 's/=$//' | sort
}

listed=$("$thin" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u)
offered=$(complete_words --)
if [ "$listed" != "$offered" ]; then
  echo "FAIL: --help lists"; echo "$listed"; echo "but the completion offers"; echo "$offered"
  exit 1
fi
modes=$(complete_words -m '')
[ "$modes" = "$(printf 'average\nminmax\nsimple')" ] || { echo "FAIL: -m offers: $modes"; exit 1; }
echo ok
