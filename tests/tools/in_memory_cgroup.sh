#!/usr/bin/env bash
# Runs a command in a fresh memory control group below our own, as a
# container would:
#   in_memory_cgroup.sh REPORT LIMIT_MIB COMMAND...
# Writes "PEAK_MIB OOM_KILLS" to REPORT and exits with the command's status;
# exits 77 (and says why on standard error) when no memory group can be made
# here. cgroup v2 (memory.max) where its memory controller can be had, else
# v1 (memory.limit_in_bytes).
set -uo pipefail
report=$1 limit=$2
shift 2

mount_of() { # filesystem type, option -> mount point
  awk -v t="$1" -v o="$2" '{ for (i = 7; i <= NF; i++) if ($i == "-") break;
    if ($(i + 1) == t && (o == "" || index("," $(i + 3) ",", "," o ","))) { print $5; exit } }' /proc/self/mountinfo
}
group=
v2=$(mount_of cgroup2 "")
own2=$(sed -n 's/^0:://p' /proc/self/cgroup)
if [ -n "$v2" ] && [ -n "$own2" ] && grep -qw memory "$v2/cgroup.controllers" 2>/dev/null; then
  parent=$v2${own2%/}
  grep -qw memory "$parent/cgroup.subtree_control" 2>/dev/null || echo +memory >"$parent/cgroup.subtree_control" 2>/dev/null
  if grep -qw memory "$parent/cgroup.subtree_control" 2>/dev/null && mkdir "$parent/zanquil-test-$$" 2>/dev/null; then
    group=$parent/zanquil-test-$$ version=2
    echo $((limit << 20)) >"$group/memory.max"
    echo 0 >"$group/memory.swap.max" 2>/dev/null
  fi
fi
if [ -z "$group" ]; then
  v1=$(mount_of cgroup memory)
  own1=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { print $3 }' /proc/self/cgroup)
  if [ -n "$v1" ] && [ -n "$own1" ] && mkdir "$v1${own1%/}/zanquil-test-$$" 2>/dev/null; then
    group=$v1${own1%/}/zanquil-test-$$ version=1
    echo $((limit << 20)) >"$group/memory.limit_in_bytes"
  fi
fi
if [ -z "$group" ]; then
  echo "no writable memory control group here (needs root and cgroup v1 memory or v2 with its memory controller)" >&2
  exit 77
fi

# The command's own shell joins the group, then becomes the command.
(echo "$BASHPID" >"$group/cgroup.procs" && exec "$@")
status=$?

if [ "$version" = 2 ]; then
  peak=$(cat "$group/memory.peak" 2>/dev/null || echo 0)
  kills=$(awk '$1 == "oom_kill" { print $2 }' "$group/memory.events")
else
  peak=$(cat "$group/memory.max_usage_in_bytes")
  kills=$(awk '$1 == "oom_kill" { print $2 }' "$group/memory.oom_control")
fi
echo "$((peak >> 20)) ${kills:-0}" >"$report"
rmdir "$group" 2>/dev/null || { sleep 0.2; rmdir "$group" 2>/dev/null; }
exit $status
