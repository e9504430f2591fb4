# Shared by tools/bench and tools/bench-jet (sourced, not run).
#
# Each step runs as its own process under bench_measure, which prints its
# wall time, peak memory and processor time. A run repeats every step RUNS
# times, each time our step right next to the peer it is compared with, so
# that a ratio is taken pair by pair and stands when the machine's speed
# drifts; what is printed is the median of those times and ratios, of the
# wall times and, beside them, of the processor times (which the load of
# other programs on a shared machine moves less). With --against REV the
# same steps also run with the program as it was at REV (before) beside the
# working tree's (after), in the same pairs.
#
# Options (after them, ROWS; default 1000000):
#   --runs N        pairs of runs (default 3)
#   --against REV   also measure the program at git revision REV
#   --compare FILE  print the change of every figure against an earlier
#                   results file
#   --out FILE      where the results go (default build/bench-results/...)
#   --remake        make the data again even if it is there

set -euo pipefail

ROWS=1000000
RUNS=3
AGAINST=
COMPARE=
OUT=
REMAKE=0

bench_usage() {
    sed -n '2,/^$/p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

bench_parse_args() {
    while (($#)); do
        case "$1" in
        --runs) RUNS=$2; shift 2 ;;
        --against) AGAINST=$2; shift 2 ;;
        --compare) COMPARE=$2; shift 2 ;;
        --out) OUT=$2; shift 2 ;;
        --remake) REMAKE=1; shift ;;
        -h | --help) bench_usage ;;
        -*) echo "unknown option $1" >&2; bench_usage ;;
        *) ROWS=$1; shift ;;
        esac
    done
    [[ "$ROWS" =~ ^[0-9]+$ && "$RUNS" =~ ^[0-9]+$ && "$RUNS" -ge 1 ]] || bench_usage
    if [ -n "$COMPARE" ] && [ ! -r "$COMPARE" ]; then
        echo "no results file $COMPARE" >&2
        exit 2
    fi
}

# Builds the benchmark programs of the source tree $1 into $2.
bench_build() {
    local src=$1 dir=$2
    shift 2
    local jobs
    jobs=$(nproc)
    ((jobs > 4)) && jobs=4
    cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DVELMARIN_SANITIZE=OFF \
        -DVELMARIN_GUI=OFF >/dev/null
    cmake --build "$dir" -j"$jobs" --target "$@" >/dev/null
}

# The program as it was at $AGAINST, with today's benchmark steps (they use
# only the program's public surface): its tree is taken from git, bench/
# and the test support headers laid over it. Sets BEFORE_BIN.
bench_build_against() {
    local rev sha root=build/bench-against
    rev=$AGAINST
    sha=$(git rev-parse --verify "$rev^{commit}") || { echo "no revision $rev" >&2; exit 2; }
    local src=$root/$sha/src
    if [ ! -f "$src/CMakeLists.txt" ]; then
        rm -rf "$src"
        mkdir -p "$src"
        git archive "$sha" | tar -x -C "$src"
    fi
    rm -rf "$src/bench" "$src/tests/support"
    mkdir -p "$src/tests"
    cp -r bench "$src/bench"
    cp -r tests/support "$src/tests/support"
    bench_build "$src" "$root/$sha/build" "$@"
    BEFORE_BIN=$root/$sha/build/bench
    BEFORE_NAME=$(git rev-parse --short "$sha")
}

declare -A TIMES PEAKS CPUS
MEASURE=
STEP_LOG=/dev/null

# run_step KEY OUTPUT COMMAND...: one measured run, its figures kept. What
# the step says on stderr goes to STEP_LOG, shown when it fails.
run_step() {
    local key=$1 out=$2
    shift 2
    local result
    if ! result=$("$MEASURE" -o "$out" -- "$@" 2>>"$STEP_LOG"); then
        echo "benchmark step $key failed: $*" >&2
        tail -5 "$STEP_LOG" >&2
        exit 1
    fi
    local seconds kb cpu
    read -r seconds kb cpu <<<"$result"
    TIMES[$key]+="$seconds "
    PEAKS[$key]+="$kb "
    CPUS[$key]+="$cpu "
}

median() {
    tr ' ' '\n' | awk 'NF' | sort -g |
        awk '{ a[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print a[(NR + 1) / 2];
                                   else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

# Median of the pairwise ratios TIMES[$1] / TIMES[$2] (of CPUS with a
# third argument "cpu").
ratio_median() {
    local a=${TIMES[$1]} b=${TIMES[$2]}
    if [ "${3:-}" = cpu ]; then
        a=${CPUS[$1]}
        b=${CPUS[$2]}
    fi
    paste -d' ' <(tr ' ' '\n' <<<"$a" | awk 'NF') <(tr ' ' '\n' <<<"$b" | awk 'NF') |
        awk '$2 > 0 { print $1 / $2 }' | median
}

VARIANTS=(after)
RESULTS=()
TABLE=()
MISSED=0

# figure ID LABEL OURS REFERENCE OP LIMIT: our step's time against its
# reference (a peer's step, or another of ours: then of the same variant),
# with the target "ratio OP LIMIT" (OP one of <= >=, or - for none).
figure() {
    local id=$1 label=$2 ours=$3 ref=$4 op=$5 limit=$6
    local line
    line=$(printf '%-50s' "$label")
    local refkey=$ref
    for v in "${VARIANTS[@]}"; do
        [[ -n "${TIMES[$ref@$v]:-}" ]] && refkey=$ref@$v
        local s kb r cr met
        s=$(median <<<"${TIMES[$ours@$v]}")
        kb=$(median <<<"${PEAKS[$ours@$v]}")
        r=$(ratio_median "$ours@$v" "$refkey")
        cr=$(ratio_median "$ours@$v" "$refkey" cpu)
        met=$(awk -v r="$r" -v l="$limit" -v op="$op" 'BEGIN {
            if (op == "-") print ""; else print ((op == "<=" ? r <= l : r >= l) ? "met" : "MISSED") }')
        [ "$v" = after ] && [ "$met" = MISSED ] && MISSED=$((MISSED + 1))
        line+=$(printf ' | %7.3fs %6.1fMB %6.2fx (cpu %5.2fx) %-6s' "$s" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" \
            "$r" "$cr" "$met")
        RESULTS+=("$id.$v.seconds $s" "$id.$v.peak_kb $kb" "$id.$v.ratio $r" "$id.$v.cpu_ratio $cr")
    done
    local refs
    refs=$(median <<<"${TIMES[$refkey]}")
    line+=$(printf ' | %s %.3fs' "${ref%%@*}" "$refs")
    [ "$op" != - ] && line+=" | target $op $limit"
    TABLE+=("$line")
}

# memory_figure ID LABEL STEP: the peak memory of one of our steps against
# the limit that holds for every size.
memory_figure() {
    local id=$1 label=$2 step=$3 line
    line=$(printf '%-50s' "$label")
    for v in "${VARIANTS[@]}"; do
        local kb
        kb=$(median <<<"${PEAKS[$step@$v]}")
        local met
        met=$(awk -v k="$kb" 'BEGIN { print (k < 65536 ? "met" : "MISSED") }')
        [ "$v" = after ] && [ "$met" = MISSED ] && MISSED=$((MISSED + 1))
        line+=$(printf ' | %6.1fMB %-6s                              ' "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$met")
        RESULTS+=("$id.$v.peak_kb $kb")
    done
    TABLE+=("$line | target < 64MB")
}

# Prints the table, writes the results file and, with --compare, the
# change of each figure against the earlier file.
bench_report() {
    local title=$1 default_out=$2
    local head
    head=$(printf '%-50s' "figure (wall time, peak memory, ratios)")
    for v in "${VARIANTS[@]}"; do
        local name=$v
        [ "$v" = before ] && name="before ($BEFORE_NAME)"
        [ "$v" = after ] && name="after (working tree)"
        head+=$(printf ' | %-49s' "$name")
    done
    echo
    echo "$title: $ROWS records, medians of $RUNS pairs of runs"
    echo "$head | reference"
    printf '%s\n' "${TABLE[@]}"
    echo "targets missed (after): $MISSED"

    OUT=${OUT:-$default_out}
    mkdir -p "$(dirname "$OUT")"
    {
        echo "# $title"
        echo "rows $ROWS"
        echo "runs $RUNS"
        echo "commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . 2>/dev/null || echo '+changes')"
        [ -n "$AGAINST" ] && echo "against $BEFORE_NAME"
        echo "date $(date -u +%Y-%m-%dT%H:%M:%SZ)"
        printf '%s\n' "${RESULTS[@]}"
    } >"$OUT"
    echo "results written to $OUT"

    if [ -n "$COMPARE" ]; then
        echo
        echo "change against $COMPARE ($(awk '$1 == "commit" { print $2 }' "$COMPARE"), $(awk '$1 == "rows" { print $2 }' "$COMPARE") records):"
        # A figure of the earlier file's "after" is set against today's.
        awk 'NR == FNR { if ($1 ~ /\.after\./) old[$1] = $2; next }
             $1 ~ /\.after\./ && ($1 in old) {
                 name = $1; sub(/\.after\./, ".", name)
                 change = old[$1] != 0 ? ($2 - old[$1]) / old[$1] * 100 : 0
                 printf "  %-44s %12s -> %-12s %+7.1f%%\n", name, old[$1], $2, change
             }' "$COMPARE" "$OUT"
    fi
}
