# Sourced by the scripts that run the sample back office.
#
# start_backoffice BUILD LOG [ARGS...]: starts BUILD/nolq-backoffice on the
# sample data with ARGS, its output to LOG; once it listens, sets $host to
# its address and $backoffice_pid to its process. Fails when it does not
# start within 10 s.
start_backoffice() {
  local build="$1" log="$2"
  shift 2
  "$build/nolq-backoffice" --data tools/backoffice/sample.json "$@" >"$log" 2>&1 &
  backoffice_pid=$!
  host=""
  for _ in $(seq 100); do
    host="$(sed -n 's/^listening on //p' "$log")"
    [[ -n "$host" ]] && return 0
    kill -0 "$backoffice_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the sample back office did not start:" >&2
  cat "$log" >&2
  return 1
}
