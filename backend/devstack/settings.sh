# Settings of the local backend stand-in. Each may be overridden from the environment.
# Sourced by up, down and the tests.

DEVSTACK_HOME=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Each checkout has a stand-in of its own by default: its ports and its data folder are derived
# from the checkout's path, so that two checkouts' stand-ins run side by side and never share a
# cluster. A port pair from 21000 to 21999: below the kernel's ephemeral range (32768-60999), where
# an outgoing connection could hold the port.
DEVSTACK_CHECKOUT_ID=$(printf '%s' "$DEVSTACK_HOME" | cksum | cut -d' ' -f1)
devstack_default_port=$((21000 + (DEVSTACK_CHECKOUT_ID % 500) * 2))

# The gateway (the backend origin the agent talks to).
: "${DEVSTACK_PORT:=$devstack_default_port}"
# Secret that signs every token of the stand-in. The default is for local use only; the agent's
# default build carries the anonymous key minted from it (backend/devstack/default-anon-key).
: "${DEVSTACK_JWT_SECRET:=corvane-devstack-local-jwt-secret-for-development-only}"
# Lifetime of access tokens in seconds (a short one makes expiry testable).
: "${DEVSTACK_ACCESS_TOKEN_TTL:=3600}"
# Seconds during which a rotated refresh token is still accepted, as on the hosted auth service
# (10 s by default there); 0 refuses it at once and revokes the session.
: "${DEVSTACK_REFRESH_TOKEN_REUSE_INTERVAL:=10}"
# Seconds a client may stay silent in the middle of a request, or idle on a kept-alive connection.
: "${DEVSTACK_HTTP_READ_TIMEOUT:=5}"
# Requests waiting for a database connection from which the gateway answers inserts of several
# rows with 429 and a Retry-After of a few seconds (single rows still queue); 0 sheds nothing.
: "${DEVSTACK_BULK_SHED_QUEUE:=8}"
# Whether PostgreSQL flushes each commit to disk. Off for the tests' speed; on where a measure must
# count what a commit costs the hosted database, which always flushes (the syncer's benchmark).
: "${DEVSTACK_FSYNC:=off}"

# PostgreSQL: its own cluster in its own folder, on 127.0.0.1 only. When run as root the folder
# belongs to the postgres user, so it must not lie under /root.
if [ "$(id -u)" -eq 0 ]; then
  : "${DEVSTACK_DATA_DIR:=/var/tmp/corvane-devstack-$DEVSTACK_CHECKOUT_ID}"
else
  : "${DEVSTACK_DATA_DIR:=/var/tmp/corvane-devstack-$(id -un)-$DEVSTACK_CHECKOUT_ID}"
fi
: "${DEVSTACK_DB_PORT:=$((devstack_default_port + 1))}"

# Demo accounts and administrator PIN written by the demo data (applied once per data folder).
: "${DEVSTACK_DEMO_EMAIL:=camille.martin@corvane.test}"
: "${DEVSTACK_DEMO_PASSWORD:=Demo-Corvane-2026}"
: "${DEVSTACK_NOROW_EMAIL:=sans.profil@corvane.test}"
: "${DEVSTACK_NOROW_PASSWORD:=Demo-Corvane-2026}"
: "${DEVSTACK_ADMIN_PIN:=482915}"

# Where up keeps the gateway's pid, log and the env file, and where it builds the gateway. A
# second stand-in of the same checkout (another port, data folder and state folder) runs beside
# the first without touching it.
: "${DEVSTACK_STATE_DIR:=$DEVSTACK_HOME/.state}"
: "${DEVSTACK_BUILD_DIR:=$DEVSTACK_HOME/build}"
DEVSTACK_GATEWAY_BIN="$DEVSTACK_BUILD_DIR/corvane-gateway"
DEVSTACK_PG_BIN=/usr/lib/postgresql/15/bin
DEVSTACK_PGDATA="$DEVSTACK_DATA_DIR/pgdata"
DEVSTACK_SOCKET_DIR="$DEVSTACK_DATA_DIR/run"

export DEVSTACK_PORT DEVSTACK_JWT_SECRET DEVSTACK_ACCESS_TOKEN_TTL DEVSTACK_DATA_DIR DEVSTACK_DB_PORT
export DEVSTACK_STATE_DIR DEVSTACK_BUILD_DIR DEVSTACK_REFRESH_TOKEN_REUSE_INTERVAL
export DEVSTACK_HTTP_READ_TIMEOUT DEVSTACK_BULK_SHED_QUEUE DEVSTACK_FSYNC
export DEVSTACK_DEMO_EMAIL DEVSTACK_DEMO_PASSWORD DEVSTACK_NOROW_EMAIL DEVSTACK_NOROW_PASSWORD
export DEVSTACK_ADMIN_PIN

# Runs a command as the owner of the PostgreSQL cluster.
devstack_as_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

devstack_psql() {
  PGHOST="$DEVSTACK_SOCKET_DIR" PGPORT="$DEVSTACK_DB_PORT" PGUSER=postgres PGDATABASE=postgres \
    PGOPTIONS="-c client_min_messages=warning" \
    psql -X -q -v ON_ERROR_STOP=1 "$@"
}

devstack_pg_running() {
  [ -f "$DEVSTACK_PGDATA/PG_VERSION" ] &&
    devstack_as_pg "$DEVSTACK_PG_BIN/pg_ctl" -D "$DEVSTACK_PGDATA" status >/dev/null 2>&1
}

# Whether something listens on 127.0.0.1:$1.
devstack_port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# The pid of the running gateway started by up, or nothing.
devstack_gateway_pid() {
  local pid
  pid=$(cat "$DEVSTACK_STATE_DIR/gateway.pid" 2>/dev/null) || return 0
  if [ -n "$pid" ] && tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -q corvane-gateway; then
    echo "$pid"
  fi
}
