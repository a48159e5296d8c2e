#!/usr/bin/env bash
# zerbilo-thin.exe under Wine against the Linux build: the agreement fixtures
# give their expected bytes, and real-world inputs (the samples, a long file
# with quotes, compressed files, a Japanese file name, an output over an
# existing file, a comma as the decimal mark) the same bytes as the Linux
# build.
#   agreement.sh WINE ZERBILO-THIN.EXE LINUX-ZERBILO-THIN SOURCE-ROOT
set -euo pipefail
wine=$1 exe=$(realpath "$2") linux=$(realpath "$3") root=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# A prefix of its own: the decimal mark is set in its registry below.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
win() { "$wine" "$exe" "$@"; }
failures=0 compared=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
same() {  # what, file a, file b
  compared=$((compared + 1))
  cmp -s "$2" "$3" || fail "$1: $(cmp "$2" "$3" 2>&1 | head -n 1)"
}

# The fixtures and their expected outputs (NAME.nN.MODE.expected).
data="$root/tests/data/cli"
for expected in "$data"/*.expected; do
  IFS=. read -r name n mode _ <<<"$(basename "$expected")"
  cp "$data/$name.csv" in.csv
  win -n "${n#n}" -m "$mode" in.csv >out.csv 2>err.txt || fail "$name $n $mode: $(cat err.txt)"
  same "$name $n $mode to standard output" out.csv "$expected"
  win -n "${n#n}" -m "$mode" -o saved.csv in.csv || fail "$name $n $mode -o"
  same "$name $n $mode -o" saved.csv "$expected"
done

# Real-world inputs, every mode, against the Linux build.
cp "$root"/samples/*.csv .
awk 'BEGIN { srand(7); print "\"時刻\",\"温度\",\"備考\"\r"
  for (i = 0; i < 200000; i++) printf "\"2026-12-%02d %05d\",%.3f,\"%s\"\r\n", i % 28 + 1, i,
    20 + 5 * sin(i / 500) + rand(), (i % 97 == 0 ? "a \"\"quoted\"\" note, with a comma" : "") }' >quoted.csv
gzip -k quoted.csv
zstd -q -k quoted.csv
# Excel's "Unicode text": UTF-16 LE after its mark.
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE quoted.csv; } >unicode.txt
for input in *.csv quoted.csv.gz quoted.csv.zst unicode.txt; do
  for args in "-n 2" "-n 7 -m average" "-n 7 -m average --keep-text -k auto" "-n 5 -m minmax -k 1"; do
    # shellcheck disable=SC2086
    status=0 && "$linux" $args "$input" >linux.out 2>/dev/null || status=$?
    # Wine under a heavy load now and then ends a run before it starts:
    # a status other than the Linux build's is tried once more.
    for _ in 1 2; do
      # shellcheck disable=SC2086
      got=0 && win $args "$input" >wine.out 2>wine.err || got=$?
      [ "$got" -eq "$status" ] && break
    done
    [ "$got" -eq "$status" ] || fail "$input $args: status $got, the Linux build's $status: $(head -c 300 wine.err)"
    same "$input $args" wine.out linux.out
  done
done

# A file big enough to be read on every thread, five times over in each of
# two modes: a barrier that missed a wakeup would hang a run now and then.
python3 "$root/bench/gen_logger.py" --size 40M big.csv >gen.log 2>&1
"$linux" -n 10 big.csv >linux-simple.out
"$linux" -n 10 -m average big.csv >linux-average.out
for run in 1 2 3 4 5; do
  for mode in simple average; do
    timeout 120 "$wine" "$exe" -n 10 -m "$mode" big.csv >wine.out || fail "big file, $mode, run $run: status $?"
    same "big file, $mode, run $run" wine.out "linux-$mode.out"
  done
done

# A Japanese file name in and out, and an output over an existing file: the
# file is replaced whole and no temporary file stays.
cp "$data/sjis.csv" 測定データ.csv
mkdir out
printf 'an older and longer file that is replaced\r\n' >out/結果.csv
win -n 2 -m average -o out/結果.csv 測定データ.csv || fail "Japanese names"
same "Japanese names" out/結果.csv "$data/sjis.n2.average.expected"
[ "$(ls -A out)" = "結果.csv" ] || fail "the output folder holds $(ls -A out | tr '\n' ' ')"

# -O with a Windows path: the result is named after the file, not the path;
# a result that would replace its own input, or a file beside its input, is
# refused (the files' and folders' identities).
mkdir sub folder
cp "$data/lf.csv" sub/
win -n 3 -m average -O folder 'sub\lf.csv' || fail "-O with a backslash"
same "-O with a backslash" folder/lf.csv "$data/lf.n3.average.expected"
if win -n 3 -O sub 'sub\lf.csv' 2>err.txt; then fail "-O over its own input was not refused"; fi
same "-O over its own input leaves it" sub/lf.csv "$data/lf.csv"
cp "$data/lf.csv.gz" sub/
if win -n 3 -O sub 'sub\lf.csv.gz' 2>err.txt; then fail "-O over a file beside its input was not refused"; fi
same "-O over a file beside its input leaves it" sub/lf.csv "$data/lf.csv"

# The decimal mark of the user's settings, as the Linux build takes the locale's.
"$wine" reg add 'HKCU\Control Panel\International' /v sDecimal /d , /f >/dev/null 2>&1
printf '1,5\r\n3,7\r\n1,,5\r\n3,,8\r\n"2,5",x\r\n"3,5",y\r\n' >comma.csv
LC_ALL=de_DE.UTF-8 "$linux" -n 2 -m average comma.csv >linux.out
win -n 2 -m average comma.csv >wine.out
same "comma as the decimal mark" wine.out linux.out
LC_ALL=C "$linux" -n 2 -m average comma.csv >linux-point.out
cmp -s linux.out linux-point.out && fail "the comma case does not tell the marks apart"

if [ "$failures" -gt 0 ]; then
  echo "$failures disagreement(s)" >&2
  exit 1
fi
echo "zerbilo-thin.exe agrees with the Linux build in $compared outputs"
