#!/usr/bin/env bash
# The bash completion of zerbilo-thin offers every long option that --help
# lists (and no other), and the words of --mode, --compress and --precision
# that --help lists. Skipped (77) without the bash-completion package.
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

# --help read once: a reader that stops early (awk's exit) would otherwise
# end the tool with SIGPIPE, which pipefail turns into a silent failure.
help=$("$thin" --help)
listed=$(grep -oE -- '--[a-z][a-z-]+' <<<"$help" | sort -u)
offered=$(complete_words --)
if [ "$listed" != "$offered" ]; then
  echo "FAIL: --help lists"; echo "$listed"; echo "but the completion offers"; echo "$offered"
  exit 1
fi
# The mode words: the first word of each line of the -m block that is
# followed by a colon, the first one by "(the default):".
help_modes=$(awk '
  /^  -m, --mode MODE/ { inside = 1; sub(/^  -m, --mode MODE/, "") }
  inside && /^  -/ && !/--mode/ { inside = 0 }
  inside && match($0, /^ +[a-z]+( \(the default\))?:/) { split(substr($0, RSTART, RLENGTH), w, /[ :]+/); print w[2] }
' <<<"$help" | sort)
[ -n "$help_modes" ] || { echo "FAIL: no mode words found in --help"; exit 1; }
for option in -m --mode; do
  modes=$(complete_words "$option" '')
  [ "$modes" = "$help_modes" ] || { echo "FAIL: $option offers"; echo "$modes"; echo "but --help lists"; echo "$help_modes"; exit 1; }
done
# The compression words: the first list in parentheses of the --compress
# option's text.
help_formats=$(awk '/^      --compress/ { inside = 1 } inside && /\(/ { print; exit }' <<<"$help" |
  sed 's/^[^(]*(\([^)]*\)).*/\1/; s/,\| or / /g' | tr -s ' ' '\n' | sort)
[ -n "$help_formats" ] || { echo "FAIL: no compression words found in --help"; exit 1; }
formats=$(complete_words --compress '')
[ "$formats" = "$help_formats" ] || { echo "FAIL: --compress offers"; echo "$formats"; echo "but --help lists"; echo "$help_formats"; exit 1; }
# The precision words: those the usage error names ("single or double"),
# each of which --help's --precision text names too.
usage_error=$("$thin" -n 2 --precision x 2>&1 >/dev/null || true)
help_precisions=$(sed -n "s/.*unknown precision 'x' (\(.*\))$/\1/p" <<<"$usage_error" |
  sed 's/,\| or / /g' | tr -s ' ' '\n' | sort)
[ -n "$help_precisions" ] || { echo "FAIL: no precision words in the usage error"; exit 1; }
precision_text=$(awk '/^      --precision/ { inside = 1 } inside && /^  -/ && !/--precision/ { exit } inside' <<<"$help")
for word in $help_precisions; do
  grep -qw -- "$word" <<<"$precision_text" || { echo "FAIL: --help's --precision does not name $word"; exit 1; }
done
precisions=$(complete_words --precision '')
[ "$precisions" = "$help_precisions" ] || { echo "FAIL: --precision offers"; echo "$precisions"; echo "but the usage error names"; echo "$help_precisions"; exit 1; }
# The field separators and the decimal comma's WHEN.
separators=$(complete_words -d '' | tr '\n' ' ')
[ "$separators" = ', \; auto tab ' ] || { echo "FAIL: -d offers $separators"; exit 1; }
whens=$(complete_words --decimal-comma= | tr '\n' ' ')
[ "$whens" = 'always auto never ' ] || { echo "FAIL: --decimal-comma= offers $whens"; exit 1; }
echo ok
