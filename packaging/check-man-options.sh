#!/usr/bin/env bash
# check-man-options.sh PROGRAM PAGE.scd: every long option that PROGRAM --help lists is
# described in its man page source. Prints the missing ones and fails if there are any.
set -euo pipefail
program=$1
page=$2
help=$("$program" --help)
options=$(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u)
if [ -z "$options" ]; then
    echo "$program --help lists no long option" >&2
    exit 1
fi
missing=0
for option in $options; do
    # As the page writes an option: in bold, *--option*.
    if ! grep -qF -- "*$option*" "$page"; then
        echo "$(basename "$page"): $option of $(basename "$program") --help is not described" >&2
        missing=1
    fi
done
exit $missing
