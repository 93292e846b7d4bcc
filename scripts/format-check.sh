#!/usr/bin/env bash
# Inside the SDK root: every C and C++ source of src/ and tests/ must be as
# clang-format (.clang-format) writes it. Prints the files that are not and
# fails; scripts/sdk.sh run clang-format -i <files> rewrites them.
set -uo pipefail

cd "${1:-/src}" || exit 2
mapfile -t files < <(find src tests -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \) | sort)
out=$(clang-format --dry-run -Werror "${files[@]}" 2>&1)
status=$?
mapfile -t bad < <(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*clang-format-violations.*/\1/p' <<<"$out" | uniq)
if [ $status -ne 0 ]; then
	if [ ${#bad[@]} -eq 0 ]; then
		# Not a style difference: clang-format itself failed.
		echo "== format: clang-format failed:"
		printf '%s\n' "$out" | head -20
	else
		echo "== format: ${#bad[@]} of ${#files[@]} files differ from .clang-format:"
		printf '   %s\n' "${bad[@]}"
		echo "   fix with: scripts/sdk.sh run clang-format -i ${bad[*]}"
	fi
	exit 1
fi
echo "== format: ${#files[@]} files as .clang-format writes them"
