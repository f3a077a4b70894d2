#!/usr/bin/env bash
# Runs a Windows test program under wine against the HTTPS test feed server,
# which runs beside wine on the loopback addresses. The server's throwaway CA
# is added to the prefix's root store for the run and removed afterwards.
#   tests/wine/feed_server.sh --prefix=<wine prefix> --trust=<trust_ca.exe>
#       --payload=<installer> --version=<offered version> <program.exe> [args...]
# The program finds the server's ports, CA and key in TAVO_FEED_SERVER (one
# JSON line, paths as wine sees them).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
prefix="" trust="" payload="" version=""
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --prefix=*) prefix="${1#--prefix=}" ;;
    --trust=*) trust="${1#--trust=}" ;;
    --payload=*) payload="${1#--payload=}" ;;
    --version=*) version="${1#--version=}" ;;
    *) echo "feed_server.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$prefix" ] && [ -n "$trust" ] && [ -n "$payload" ] && [ -n "$version" ] && [ $# -ge 1 ] ||
  { echo "feed_server.sh: missing arguments" >&2; exit 2; }

dir="$(mktemp -d)"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
coproc FEED { exec python3 "$here/../fixtures/feed_server.py" --dir "$dir/server" --payload "$payload" \
  --version "$version" --platform windows-x86_64 --slow-seconds 4 --host-name localhost; }
server="$FEED_PID"
IFS= read -r -t 30 -u "${FEED[0]}" line || { echo "feed_server.sh: the feed server did not start" >&2; exit 1; }
# wine shows the host's root as drive Z:.
info="$(python3 -c 'import json,sys; d=json.loads(sys.argv[1]); d["ca"]="Z:"+d["ca"]; d["requests"]="Z:"+d["requests"]; print(json.dumps(d))' "$line")"
ca="$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ca"])' "$line")"

"$here/run.sh" --prefix="$prefix" "$trust" add "Z:$ca"
status=0
TAVO_FEED_SERVER="$info" "$here/run.sh" --prefix="$prefix" "$@" || status=$?
"$here/run.sh" --prefix="$prefix" "$trust" remove "Z:$ca" || true
exit "$status"
