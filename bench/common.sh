# Shared by the benchmark scripts: source it.

# The median of the numbers on standard input, one a line (nothing for none).
median() { sort -n | awk '{v[NR] = $1} END {if (NR == 0) print ""; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
