# What the script tests share, sourced after they set $version: a work folder removed on exit
# with the script under test stopped first, failing with the script's output, free ports and
# settings files that keep their port, and the page of the address the script printed.

work=$(mktemp -d)
script_pid=
cleanup() {
    if [ -n "$script_pid" ] && kill -0 "$script_pid" 2>/dev/null; then
        kill -TERM "$script_pid"
        wait "$script_pid"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    echo "--- the script's output"
    cat "$work/out"
    exit 1
}

# A port nothing holds now, outside the range the kernel gives outgoing connections.
support=$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)
free_port() {
    /usr/bin/python3 "$support/free_port.py"
}

# Settings of the program's own version keep their port: the shipped file replaces no other.
#   write_settings <file> <port>
write_settings() {
    printf '[TarvexOrvo]\nversion=%s\ndebug=0\nlisten_port=%s\n' "$version" "$2" >"$1"
}

# The page on a port, asked for with the token of the address the script under test printed.
#   page <port>
page() {
    local token
    token=$(sed -n 's/.*answers on http:[^ ]*?token=\([0-9a-f]*\).*/\1/p' "$work/out" | head -n 1)
    timeout 5 bash -c '
        exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
        printf "GET / HTTP/1.0\r\nHost: 127.0.0.1:%s\r\nCookie: orvo_token_%s=%s\r\n\r\n" "$1" "$1" "$2" >&3
        cat <&3
    ' page "$1" "$token" 2>/dev/null
}
