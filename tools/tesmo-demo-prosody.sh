# Sourced by ./run.sh and tools/tesmo-demo-test.sh: an XMPP server of the demo's own for
# `tesmo-demo call`, Debian's prosody on a free loopback port, with STARTTLS required over a
# self-signed certificate for "localhost" and the users alice ("wonderland") and bob ("builder"),
# its configuration, data and log in a folder of its own.
#   demo_prosody_start DIR   starts it; sets DEMO_PROSODY_PORT, DEMO_PROSODY_CA, DEMO_PROSODY_PID
#   demo_prosody_stop        stops it (bounded)
# Both return non-zero, with a message on stderr, on failure.

demo_free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

demo_prosody_config() {
  local dir=$1 port=$2
  cat > "$dir/prosody.cfg.lua" <<EOF
daemonize = false
pidfile = "$dir/prosody.pid"
data_path = "$dir"
certificates = "$dir"
run_as_root = true
interfaces = { "127.0.0.1" }
c2s_ports = { $port }
s2s_ports = { }
c2s_require_encryption = true
authentication = "internal_plain"
storage = "internal"
modules_enabled = { "roster"; "saslauth"; "tls"; "disco"; "ping"; "posix" }
modules_disabled = { "s2s" }
ssl = { certificate = "$dir/localhost.crt"; key = "$dir/localhost.key" }
log = { { levels = { min = "info" }; to = "file"; filename = "$dir/prosody.log" } }
VirtualHost "localhost"
EOF
}

demo_prosody_start() {
  local dir=$1 attempt i
  mkdir -p "$dir"
  for tool in prosody prosodyctl openssl python3; do
    command -v "$tool" > /dev/null || { echo "demo server: $tool is not on PATH (tools/install-deps.sh installs it)" >&2; return 1; }
  done
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost \
    -keyout "$dir/localhost.key" -out "$dir/localhost.crt" > "$dir/openssl.out" 2>&1 ||
    { echo "demo server: the certificate cannot be made: $(cat "$dir/openssl.out")" >&2; return 1; }
  DEMO_PROSODY_CA=$dir/localhost.crt
  # Another program may take the free port before the server binds it: a few tries.
  for attempt in 1 2 3; do
    DEMO_PROSODY_PORT=$(demo_free_port)
    demo_prosody_config "$dir" "$DEMO_PROSODY_PORT"
    for user in alice:wonderland bob:builder; do
      timeout 30 prosodyctl --config "$dir/prosody.cfg.lua" register "${user%%:*}" localhost "${user#*:}" > "$dir/register.out" 2>&1 ||
        { echo "demo server: ${user%%:*} cannot be registered: $(cat "$dir/register.out")" >&2; return 1; }
    done
    rm -f "$dir/prosody.log"
    prosody -F --config "$dir/prosody.cfg.lua" > "$dir/prosody.out" 2>&1 &
    DEMO_PROSODY_PID=$!
    # Bounded wait until the port accepts (or the server has gone).
    for i in $(seq 200); do
      if python3 -c "import socket,sys; s=socket.socket(); s.settimeout(1); sys.exit(s.connect_ex(('127.0.0.1', $DEMO_PROSODY_PORT)))" 2> /dev/null &&
         ! grep -q 'Failed to open server port' "$dir/prosody.log" 2> /dev/null; then
        return 0
      fi
      kill -0 "$DEMO_PROSODY_PID" 2> /dev/null || break
      sleep 0.1
    done
    demo_prosody_stop
  done
  echo "demo server: prosody did not come up: $(tail -5 "$dir/prosody.log" "$dir/prosody.out" 2> /dev/null)" >&2
  return 1
}

demo_prosody_stop() {
  [ -n "${DEMO_PROSODY_PID:-}" ] || return 0
  # Each step may find the server gone already (callers may run under `set -e`).
  kill -TERM "$DEMO_PROSODY_PID" 2> /dev/null || true
  for _ in $(seq 50); do kill -0 "$DEMO_PROSODY_PID" 2> /dev/null || break; sleep 0.1; done
  kill -KILL "$DEMO_PROSODY_PID" 2> /dev/null || true
  wait "$DEMO_PROSODY_PID" 2> /dev/null || true
  DEMO_PROSODY_PID=
  return 0
}
