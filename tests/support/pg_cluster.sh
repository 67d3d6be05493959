#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests and benchmarks.
#
#   pg_cluster.sh start DIR        make a cluster in DIR/data and start it; writes DIR/env
#   pg_cluster.sh stop DIR         stop it (fast shutdown) and remove DIR
#   pg_cluster.sh smart-stop DIR   begin a smart shutdown without waiting for it: the server
#                                  refuses new sessions while the open ones keep it alive
#   pg_cluster.sh crash DIR        stop it at once (immediate shutdown), as a failing server ends
#   pg_cluster.sh restart DIR      start a stopped cluster again, on its own port
#
# The server listens on a unix socket in DIR and on a free TCP port on 127.0.0.1. The superuser
# "postgres" logs on through the socket without a password; every other logon needs its password
# (scram-sha-256), so a wrong password really fails. DIR/env holds the lines PGHOST=, PGPORT=,
# PGUSER= (the superuser) and PGBIN= (the server's program folder, whose psql is the real client
# rather than Debian's wrapper script). initdb refuses root, so as root the server runs as the
# postgres user.
# Servers are only ever stopped through their own data folder.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop|smart-stop|crash|restart DIR" >&2
  exit 2
}

[ $# -eq 2 ] || usage
command=$1
dir=$2
case "$dir" in
  /*) ;;
  *) dir="$(pwd)/$dir" ;;
esac
data="$dir/data"

newest_bin() {
  local bin
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$bin" ] || [ ! -x "$bin/pg_ctl" ]; then
    echo "pg_cluster.sh: no PostgreSQL server found under /usr/lib/postgresql" >&2
    exit 1
  fi
  echo "$bin"
}
bin=$(newest_bin)

# Runs a server program as the owner of the cluster (postgres when we are root).
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

running() {
  [ -f "$data/postmaster.pid" ] && as_owner "$bin/pg_ctl" status -D "$data" >/dev/null 2>&1
}

stop_cluster() {
  if running; then
    # A server ending its own shutdown meanwhile makes pg_ctl fail; that is a stopped server too.
    as_owner "$bin/pg_ctl" stop -D "$data" -m fast -w >/dev/null 2>"$dir/stop.log" || ! running || {
      cat "$dir/stop.log" >&2
      exit 1
    }
  fi
}

free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    if ! ss -Htln "sport = :$port" 2>/dev/null | grep -q .; then
      echo "$port"
      return
    fi
  done
  echo "pg_cluster.sh: no free TCP port found" >&2
  exit 1
}

# Only a folder this script made (or an empty one) is ever removed.
remove_dir() {
  [ -e "$dir" ] || return 0
  if [ -n "$(ls -A "$dir")" ] && [ ! -e "$dir/initdb.log" ]; then
    echo "pg_cluster.sh: $dir is not a test cluster folder; not removing it" >&2
    exit 1
  fi
  rm -rf "$dir"
}

start() {
  # A cluster left behind by an interrupted run is replaced.
  stop_cluster
  remove_dir
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres: "$dir"
  fi
  if ! as_owner test -w "$dir"; then
    echo "pg_cluster.sh: $dir is not writable by $(as_owner id -un) (check the folders above it)" >&2
    exit 1
  fi
  # The socket path must fit in sun_path (107 bytes): DIR + "/.s.PGSQL.NNNNN".
  if [ $((${#dir} + 16)) -gt 107 ]; then
    echo "pg_cluster.sh: $dir is too long for a unix socket path" >&2
    exit 1
  fi

  as_owner "$bin/initdb" -D "$data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 \
    --no-sync >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2
    exit 1
  }
  as_owner tee "$data/pg_hba.conf" >/dev/null <<'EOF'
local   all   postgres                  trust
local   all   all                       scram-sha-256
host    all   all        127.0.0.1/32   scram-sha-256
host    all   all        ::1/128        scram-sha-256
EOF

  local port
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    as_owner tee "$data/korvex.conf" >/dev/null <<EOF
port = $port
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
fsync = off
synchronous_commit = off
full_page_writes = off
password_encryption = 'scram-sha-256'
max_connections = 200
EOF
    grep -q "include_if_exists = 'korvex.conf'" "$data/postgresql.conf" ||
      echo "include_if_exists = 'korvex.conf'" | as_owner tee -a "$data/postgresql.conf" >/dev/null
    if as_owner "$bin/pg_ctl" start -D "$data" -l "$dir/server.log" -w -t 60 >/dev/null; then
      printf 'PGHOST=%s\nPGPORT=%s\nPGUSER=postgres\nPGBIN=%s\n' "$dir" "$port" "$bin" >"$dir/env.tmp"
      mv "$dir/env.tmp" "$dir/env"
      return
    fi
    # Someone took the port between the check and the start: try another one.
    if ! grep -q "could not bind\|Address already in use" "$dir/server.log" 2>/dev/null; then
      break
    fi
    echo "pg_cluster.sh: port $port was taken (attempt $attempt), trying another" >&2
  done
  cat "$dir/server.log" >&2 || true
  exit 1
}

case "$command" in
  start) start ;;
  stop)
    stop_cluster
    remove_dir
    ;;
  smart-stop)
    running || {
      echo "pg_cluster.sh: no server runs in $data" >&2
      exit 1
    }
    as_owner "$bin/pg_ctl" stop -D "$data" -m smart -W >/dev/null
    ;;
  crash) as_owner "$bin/pg_ctl" stop -D "$data" -m immediate -w >/dev/null ;;
  restart) as_owner "$bin/pg_ctl" start -D "$data" -l "$dir/server.log" -w -t 60 >/dev/null ;;
  *) usage ;;
esac
