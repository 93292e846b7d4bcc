#!/usr/bin/env bash
# Inside the SDK root: build the plain, AddressSanitizer and ThreadSanitizer
# trees and run their tests through CTest. The exit status is the verdict.
set -uo pipefail

src=/src
jobs=${NIMBREL_JOBS:-$(nproc)}
start=$SECONDS
failed=0
summary=()

configure_and_build() {
	local dir=$1
	shift
	cmake -S "$src" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || {
		cat "$dir.configure.log"
		return 1
	}
	# A tree that runs only some labels builds only those tests' targets (and
	# what they depend on): a small machine spends its time on tests, not on
	# building what a tree never runs.
	local targets=()
	if [ ${#select_args[@]} -gt 0 ]; then
		local all_targets name
		all_targets=$(ninja -C "$dir" -t targets all | sed 's/:.*//')
		while read -r name; do
			grep -qx -- "$name" <<<"$all_targets" && targets+=("$name")
		done < <(cd "$dir" && ctest -N "${select_args[@]}" | sed -n 's/^ *Test *#[0-9]*: *//p')
	fi
	cmake --build "$dir" -j "$jobs" ${targets[@]+--target "${targets[@]}"} >"$dir.build.log" 2>&1 || {
		grep -E -A5 'error|FAILED' "$dir.build.log" | head -80
		return 1
	}
}

# run_tree NAME DIR CTEST-ARGS... -- CMAKE-ARGS...
run_tree() {
	local name=$1 dir=$2
	shift 2
	local ctest_args=() cmake_args=()
	while [ $# -gt 0 ] && [ "$1" != "--" ]; do
		ctest_args+=("$1")
		shift
	done
	shift || true
	cmake_args=("$@")
	select_args=()
	local i
	for ((i = 0; i < ${#ctest_args[@]}; i++)); do
		case "${ctest_args[i]}" in
		-L | -LE) select_args+=("${ctest_args[i]}" "${ctest_args[i + 1]}") ;;
		esac
	done
	local t0=$SECONDS
	echo "== $name: building"
	mkdir -p "$dir"
	if ! configure_and_build "$dir" "${cmake_args[@]}"; then
		echo "== $name: BUILD FAILED"
		failed=1
		summary+=("$name: build failed")
		return
	fi
	echo "== $name: testing"
	if (cd "$dir" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}"); then
		summary+=("$name: passed ($((SECONDS - t0)) s)")
	else
		failed=1
		summary+=("$name: FAILED ($((SECONDS - t0)) s)")
	fi
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$src/tests/tsan.supp}

# Every host test renders with llvmpipe and most encode with x264, each with
# threads of its own: the sanitizer trees, several times slower, run fewer
# tests at once so that none starves, and llvmpipe keeps to a few threads.
export LP_NUM_THREADS=${LP_NUM_THREADS:-4}
half=$(((jobs + 1) / 2))
quarter=$(((jobs + 3) / 4))
[ $quarter -lt 2 ] && quarter=2

# The app tier drives the real window with xdotool; a click that lands before
# the window is ready gets one more try.
run_tree "default" "$src/build/default" --repeat until-pass:2 -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The sanitizer trees run our code's tiers; the app tier runs the real OBS,
# which cannot load an instrumented module.
run_tree "asan+ubsan" "$src/build/asan" -LE 'app|bench' -j "$half" -- -DCMAKE_BUILD_TYPE=Debug -DNIMBREL_SANITIZER=address
run_tree "tsan" "$src/build/tsan" -L tsan -j "$quarter" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_SANITIZER=thread
# libFuzzer needs clang: a tree of its own with only the fuzz targets, each
# run for a bounded time.
if [ -d "$src/tests/fuzz" ]; then
	run_tree "fuzz" "$src/build/fuzz" -L fuzz -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DNIMBREL_FUZZ=ON
fi

echo
echo "== summary ($((SECONDS - start)) s)"
for line in "${summary[@]}"; do
	echo "   $line"
done
exit $failed
