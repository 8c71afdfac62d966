# shellcheck shell=bash
# Sourced by the command-line tests: runs a command in a memory control group
# of its own, made under the one this shell is in (cgroup v1, or v2 where that
# group delegates the memory controller), removed afterwards.
#   memory_cgroup_reason      prints why none can be made here, or nothing
#   in_memory_cgroup BYTES COMMAND...   runs COMMAND there, with its exit status

memory_cgroup_parent() {
  local own
  own=$(sed -n 's/^[0-9]*:\([^:]*,\)\{0,1\}memory\(,[^:]*\)\{0,1\}:\(.*\)$/\3/p' /proc/self/cgroup)
  if [ -n "$own" ] && [ -w "/sys/fs/cgroup/memory${own%/}/cgroup.procs" ]; then
    echo "v1 /sys/fs/cgroup/memory${own%/}"
    return
  fi
  own=$(sed -n 's/^0::\(.*\)$/\1/p' /proc/self/cgroup)
  if [ -n "$own" ] && grep -qw memory "/sys/fs/cgroup${own%/}/cgroup.subtree_control" 2>/dev/null &&
    [ -w "/sys/fs/cgroup${own%/}" ]; then
    echo "v2 /sys/fs/cgroup${own%/}"
  fi
}

memory_cgroup_reason() {
  [ -n "$(memory_cgroup_parent)" ] ||
    echo "no writable memory control group here (cgroup v1 memory, or v2 with memory delegated)"
}

in_memory_cgroup() {
  local limit=$1 version parent group status=0
  shift
  read -r version parent <<<"$(memory_cgroup_parent)"
  group=$parent/zanquil-test-$$-$RANDOM
  mkdir "$group"
  if [ "$version" = v1 ]; then
    echo "$limit" >"$group/memory.limit_in_bytes"
    echo "$limit" >"$group/memory.memsw.limit_in_bytes" 2>/dev/null || true
  else
    echo "$limit" >"$group/memory.max"
    echo 0 >"$group/memory.swap.max" 2>/dev/null || true
  fi
  sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' sh "$group" "$@" || status=$?
  rmdir "$group" 2>/dev/null || true
  return $status
}
