#!/usr/bin/env bash
# The documents as readers see them: every Markdown table starts with its
# header row and then its separator row, or it does not render; the README
# keeps no dated measurement (those belong in docs/performance.md).
set -euo pipefail
src=$1
fail() { echo "FAIL: $*"; exit 1; }

python3 - "$src"/README.md "$src"/docs/*.md <<'EOF' || fail "Markdown tables"
import re, sys
separator = re.compile(r"^\|?(\s*:?-+:?\s*\|)+\s*(:?-+:?\s*)?$")
bad = []
for path in sys.argv[1:]:
    table, fenced = [], False
    for number, line in enumerate(open(path, encoding="utf-8").read().split("\n") + [""], 1):
        if line.startswith("```"):
            fenced = not fenced
        if line.startswith("|") and not fenced:
            table.append((number, line))
            continue
        if table:
            rows = [bool(separator.match(l)) for _, l in table]
            if len(table) < 2 or rows[0] or not rows[1] or any(rows[2:]):
                bad.append(f"{path}:{table[0][0]}: the separator row must be the second row of the table")
            table = []
for line in bad:
    print(line)
sys.exit(1 if bad else 0)
EOF

! grep -nE '\b20[0-9]{2}-[0-9]{2}-[0-9]{2}\b' "$src/README.md" || fail "a dated measurement in the README (move it to docs/performance.md)"
echo "documents: all checks passed"
