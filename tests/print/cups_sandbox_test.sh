#!/usr/bin/env bash
# tools/cups-sandbox from a state folder whose path is too long for a socket address: the
# scheduler's socket lives in a short private folder of its own, found again from the state
# folder, never shared between two, and gone after stop (or once its state folder is gone).
# $1 = cups-sandbox, $2 = a work folder.
set -euo pipefail
sandbox=$1
work=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Far past the 108 bytes of sockaddr_un, whatever the checkout's own path.
deep="$work/$(printf 'd%.0s' {1..60})/$(printf 'e%.0s' {1..60})"
one="$deep/one" two="$deep/two" orphan="$deep/orphan"
cleanup() {
  for dir in "$one" "$two" "$orphan"; do "$sandbox" stop "$dir" >/dev/null 2>&1 || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cleanup
mkdir -p "$deep"

socket_one=$("$sandbox" socket "$one")
socket_two=$("$sandbox" socket "$two")
echo "state folder: ${#one} characters; socket: $socket_one (${#socket_one})"
((${#one} > 108)) || fail "the state folder's path is not long enough to test anything"
((${#socket_one} < 100)) || fail "socket path too long: $socket_one"
[[ $socket_one != "$socket_two" ]] || fail "two state folders share the socket $socket_one"

# Two schedulers at once, each printing through its own socket.
for dir in "$one" "$two"; do
  "$sandbox" start "$dir" --fresh >/dev/null
  "$sandbox" add-printer "$dir" receipt --default >/dev/null
done
[[ $("$sandbox" socket "$one") == "$socket_one" ]] || fail "the socket moved when it started"
home=$(dirname "$socket_one")
[[ -S $socket_one && $(stat -c '%u %a' "$home") == "$(id -u) 700" ]] ||
  fail "$home is not a private folder holding the socket: $(ls -ld "$home")"
head -c 5000 /dev/urandom >"$work/bill.bin"
CUPS_SERVER="$socket_one" lp -d receipt -o raw "$work/bill.bin" >/dev/null
CUPS_SERVER="$socket_two" lpadmin -p second -E -v file:///dev/null
jobs=$("$sandbox" jobs-dir "$one" receipt)
for ((i = 0; i < 300; i++)); do [[ -f $jobs/job-1.bin ]] && break; sleep 0.1; done
cmp "$work/bill.bin" "$jobs/job-1.bin" || fail "the bill did not arrive through $socket_one"
CUPS_SERVER="$socket_one" lpstat -r | grep -q 'is running' || fail "lpstat cannot reach it"
! CUPS_SERVER="$socket_one" lpstat -v | grep -q second || fail "the two schedulers share queues"

"$sandbox" stop "$one"
[[ ! -e $home ]] || fail "stop left $home behind"
! CUPS_SERVER="$socket_one" lpstat -r 2>/dev/null | grep -q "is running" || fail "a scheduler still answers"
CUPS_SERVER="$socket_two" lpstat -r | grep -q 'is running' || fail "stopping one stopped both"
"$sandbox" stop "$two"

# A socket folder that is not ours alone is refused, not used.
orphan_home=$(dirname "$("$sandbox" socket "$orphan")")
mkdir -m 0755 "$orphan_home"
if out=$("$sandbox" start "$orphan" 2>&1); then
  rmdir "$orphan_home"
  fail "started with a socket folder of mode 0755"
fi
rmdir "$orphan_home"
grep -q 'not a private folder' <<<"$out" || fail "unexpected refusal: $out"

# A state folder deleted under a running scheduler: the next start anywhere stops that
# scheduler and removes its socket folder.
"$sandbox" start "$orphan" --fresh >/dev/null
pid=$(cat "$orphan/cupsd.pid")
rm -rf "$orphan"
"$sandbox" start "$one" >/dev/null
[[ ! -e $orphan_home ]] || fail "the orphaned $orphan_home is still there"
for ((i = 0; i < 50; i++)); do
  [[ $(ps -o stat= -p "$pid" 2>/dev/null) == "" || $(ps -o stat= -p "$pid") == Z* ]] && break
  sleep 0.1
done
((i < 50)) || fail "the orphaned scheduler $pid still runs"
echo "ok"
