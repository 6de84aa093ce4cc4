#!/usr/bin/env bash
# Builds what the demo page needs (the two WebAssembly builds and the page;
# no test tools) and serves it: open the URL it prints. Ctrl+C stops it.
#
#   bash scripts/web.sh [--host ADDR] [PORT]
#
# PORT is 8000 by default, 0 for any free one. ADDR is 127.0.0.1 by default,
# so that only this machine opens the page; --host 0.0.0.0 lets in the other
# devices of the network (a phone, say), at this machine's address.
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: bash scripts/web.sh [--host ADDR] [PORT]"
host=127.0.0.1
port=8000
port_given=0
while (($#)); do
  case $1 in
    --host)
      (($# >= 2)) || { echo "scripts/web.sh: --host needs an address ($usage)" >&2; exit 2; }
      host=$2
      shift 2 ;;
    --host=*) host=${1#--host=}; shift ;;
    -h | --help) echo "$usage"; exit 0 ;;
    -?*) echo "scripts/web.sh: unknown option $1 ($usage)" >&2; exit 2 ;;
    *)
      ((!port_given)) || { echo "scripts/web.sh: one port only ($usage)" >&2; exit 2; }
      port=$1
      port_given=1
      shift ;;
  esac
done
if [[ ! $port =~ ^[0-9]{1,5}$ ]] || ((10#$port > 65535)); then
  echo "scripts/web.sh: the port must be a number from 0 to 65535, not '$port'" >&2
  exit 2
fi

command -v python3 >/dev/null || bash scripts/install_packages.sh python3
bash scripts/web_build.sh --site
exec python3 - "$host" "$((10#$port))" build-web/site <<'PY'
import errno, functools, http.server, socket, sys

host, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]

class Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6 if ":" in host else socket.AF_INET

try:
    server = Server((host, port), functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder))
except OSError as error:
    reason = "the port is busy" if error.errno == errno.EADDRINUSE else error.strerror or str(error)
    print(f"scripts/web.sh: cannot serve on {host} port {port}: {reason}", file=sys.stderr)
    sys.exit(1)
shown = f"[{host}]" if ":" in host else host
everywhere = " (on every address of this machine)" if host in ("0.0.0.0", "::") else ""
print(f"Pondrel in the browser: http://{shown}:{server.server_address[1]}/{everywhere}", flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
PY
