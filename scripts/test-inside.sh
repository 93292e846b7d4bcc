#!/usr/bin/env bash
# Inside the SDK root: check the sources' format, then build the plain,
# AddressSanitizer, ThreadSanitizer and fuzz trees from their CMake presets
# (CMakePresets.json) and run their tests through CTest. The exit status is
# the verdict.
#
#   test-inside.sh [--ci] [--quick] [TREE...]
#     --ci     the plain tree is the ci preset: warnings are errors
#     --quick  the unit and host tiers of the plain tree alone (the inner loop)
#     --bench  the benchmarks alone (the plain tree's bench tier), one at a
#              time, so that each measures a machine no test loads
#     TREE     default, asan, tsan or fuzz: only these trees (all when none)
#   test-inside.sh --stress [--quits N]
#              the shutdown stress run alone: the plain tree's
#              shutdown-stress-app (OBS quit N times, 50 by default, at
#              chosen moments)
#
# NIMBREL_JOBS (default: the number of processors) is how many compilers and
# test slots run at once.
set -uo pipefail

src=/src
cd "$src" || exit 2
jobs=${NIMBREL_JOBS:-$(nproc)}
start=$SECONDS
failed=0
summary=()
plain=default
quick=0
bench=0
stress=0
quits=50
trees=()
for arg in "$@"; do
	if [ "${want_quits:-}" = 1 ]; then
		quits=$arg
		want_quits=0
		continue
	fi
	case "$arg" in
	--quits) want_quits=1 ;;
	--ci) plain=ci ;;
	--stress) stress=1 ;;
	--quick) quick=1 ;;
	--bench) bench=1 ;;
	default | asan | tsan | fuzz) trees+=("$arg") ;;
	*)
		echo "usage: test-inside.sh [--ci] [--quick|--bench] [default|asan|tsan|fuzz]... | --stress" >&2
		exit 2
		;;
	esac
done
[ $quick = 1 ] || [ $bench = 1 ] && trees=(default)
[ ${#trees[@]} -eq 0 ] && trees=(default asan tsan fuzz)
wanted() { [[ " ${trees[*]} " == *" $1 "* ]]; }

# The tests a test preset selects (its label filter), one name a line.
preset_tests() {
	ctest --preset "$@" -N | sed -n 's/^ *Test *#[0-9]*: *//p'
}

# configure_and_build PRESET all|selected [CTEST-ARGS...]; sets dir to the
# preset's tree.
configure_and_build() {
	local preset=$1 what=$2 logs=$src/build/$1
	shift 2
	mkdir -p "$src/build"
	cmake --preset "$preset" >"$logs.configure.log" 2>&1 || {
		cat "$logs.configure.log"
		return 1
	}
	dir=$(sed -n 's/^-- Build files have been written to: //p' "$logs.configure.log" | tail -n1)
	# A tree that runs only some labels builds only those tests' targets (and
	# what they depend on): a small machine spends its time on tests, not on
	# building what a tree never runs.
	local targets=()
	if [ "$what" = selected ]; then
		local all_targets name
		all_targets=$(ninja -C "$dir" -t targets all | sed 's/:.*//')
		while read -r name; do
			grep -qx -- "$name" <<<"$all_targets" && targets+=("$name")
		done < <(preset_tests "$preset" "$@")
	fi
	cmake --build --preset "$preset" -j "$jobs" ${targets[@]+--target "${targets[@]}"} >"$logs.build.log" 2>&1 || {
		grep -E -A5 'error|FAILED' "$logs.build.log" | head -80
		return 1
	}
}

# Every test's time, "TREE TEST SECONDS" a line, from each tree's ctest output.
times=$src/build/test-times.txt
[ $bench = 1 ] && times=$src/build/bench-times.txt
mkdir -p "$src/build"
: >"$times"
record_times() {
	local tree=$1 log=$2
	sed -n "s/^ *[0-9]*\/[0-9]* *Test *#[0-9]*: *\([^ ]*\) .* \([0-9][0-9.]*\) sec\$/$tree \1 \2/p" "$log" >>"$times"
}

# run_tree NAME PRESET all|selected [CTEST-ARGS...]
# The CTest arguments (a label filter, -j) also choose what a selected tree
# builds.
run_tree() {
	local name=$1 preset=$2 what=$3
	shift 3
	local t0=$SECONDS dir=""
	echo "== $name: building (preset $preset)"
	if ! configure_and_build "$preset" "$what" "$@"; then
		echo "== $name: BUILD FAILED"
		failed=1
		summary+=("$name: build failed ($((SECONDS - t0)) s)")
		return
	fi
	local built=$((SECONDS - t0)) t1=$SECONDS log=$src/build/$preset.test.log
	echo "== $name: testing"
	local ok=0
	# No second try for any tier: a test that fails once is a fault to find.
	if ctest --preset "$preset" -j "$jobs" "$@" 2>&1 | tee "$log"; then
		ok=1
	fi
	record_times "$preset" "$log"
	local note="build $built s, tests $((SECONDS - t1)) s"
	if [ $ok = 1 ]; then
		summary+=("$name: passed ($note)")
	else
		failed=1
		summary+=("$name: FAILED ($note)")
	fi
}

# Not a CTest test: built and run on its own, its table the verdict.
if [ $stress = 1 ]; then
	echo "== stress: building (preset default)"
	mkdir -p "$src/build"
	cmake --preset default >"$src/build/default.configure.log" 2>&1 || {
		cat "$src/build/default.configure.log"
		exit 1
	}
	cmake --build --preset default -j "$jobs" --target shutdown-stress-app >"$src/build/stress.build.log" 2>&1 || {
		grep -E -A5 'error|FAILED' "$src/build/stress.build.log" | head -80
		exit 1
	}
	echo "== stress: quitting OBS at each moment"
	export LP_NUM_THREADS=${LP_NUM_THREADS:-4}
	NIMBREL_STRESS_QUITS=$quits NIMBREL_SOURCE_DIR=$src NIMBREL_BINARY_DIR=$src/build/default \
		"$src/build/default/tests/app/shutdown-stress-app" --gtest_color=no
	exit $?
fi

if ! "$src/scripts/format-check.sh" "$src"; then
	failed=1
	summary+=("format: FAILED (the files above)")
else
	summary+=("format: passed")
fi

# Every host test renders with llvmpipe and most encode with x264, each with
# threads of its own: the sanitizer trees, several times slower, run fewer
# tests at once so that none starves, and llvmpipe keeps to a few threads.
# The sanitizers' options (and the ThreadSanitizer suppressions) come from
# the test presets.
export LP_NUM_THREADS=${LP_NUM_THREADS:-4}
# Many host and app tests spend their time waiting on live streams at the
# host's frame rate, not computing: the plain tree keeps two slots more than
# there are processors, so that a small machine is not left idle while they
# wait (a test's PROCESSORS still keeps heavy ones from piling up).
slots=$((jobs + 2))
half=$(((jobs + 1) / 2))
[ $half -lt 2 ] && half=2
quarter=$(((jobs + 3) / 4))
[ $quarter -lt 2 ] && quarter=2

# The benchmarks are not in the test run: their figures mean something only
# on a machine no test loads, and they would make up half of the plain
# tree's time on a small one. `./run bench` runs them one after another.
if [ $bench = 1 ]; then
	# Verbose: a benchmark's figures are its output.
	run_tree "$plain (bench)" "$plain" selected -L '^bench$' -j 1 -V
elif [ $quick = 1 ]; then
	run_tree "$plain (unit, host)" "$plain" selected -L '^(unit|host)$' -j "$slots"
elif wanted default; then
	run_tree "$plain" "$plain" all -LE '^bench$' -j "$slots"
fi
# The sanitizer trees run our code's tiers; the app tier runs the real OBS,
# which cannot load an instrumented module.
if [ $bench = 0 ]; then
	wanted asan && run_tree "asan+ubsan" asan selected -j "$half"
	wanted tsan && run_tree "tsan" tsan selected -j "$quarter"
	# libFuzzer needs clang: a tree of its own with only the fuzz targets,
	# each run for a bounded time.
	if wanted fuzz && [ -d "$src/tests/fuzz" ]; then
		run_tree "fuzz" fuzz selected
	fi
fi

echo
if [ -s "$times" ]; then
	echo "== the ten slowest tests"
	sort -k3,3 -g -r "$times" | head -n 10 | while read -r tree test secs; do
		printf '   %8.1f s  %-34s %s\n' "$secs" "$test" "$tree"
	done
	echo
fi
echo "== summary ($((SECONDS - start)) s)"
for line in "${summary[@]}"; do
	echo "   $line"
done
exit $failed
