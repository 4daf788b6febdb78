#!/usr/bin/env bash
# The real desktop window starts under a virtual display, loads the embedded
# page from the app's own scheme, and the page's start check (get_app_state)
# comes back through the webview bridge signed in: a start check that failed
# (a broken bridge) ends signed out and does not count.
set -u
binary="$1"
work=$(mktemp -d)
mkdir -p "$work/home" "$work/data"
HOME="$work/home" XDG_DATA_HOME="$work/data" KORIPAN_WEBVIEW_CONSOLE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  setsid xvfb-run -a "$binary" >"$work/out" 2>&1 &
pid=$!
cleanup() {
  kill -- -"$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 1 600); do
  if grep -q '\[App\] 启动检查完成: 已登录' "$work/out"; then
    echo "window answered the start check through the bridge, signed in"
    exit 0
  fi
  sleep 0.1
done
echo "no answer from the page within 60 s; the program printed:"
cat "$work/out"
exit 1
