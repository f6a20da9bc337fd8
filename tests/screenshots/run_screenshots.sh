#!/bin/sh
# Starts the real Wardlark under Xvfb (no window manager) on a prepared data folder with two
# days of statistics, and keeps the pictures it saves of its main window on each tab in
# OUTPUT (build/screenshots/). Skips (exit 77) when xvfb-run is missing, except under the test
# command (WARDLARK_REQUIRE_PROGRAMS=1), which installs it: there a missing xvfb-run fails.
#
#   run_screenshots.sh WARDLARK DEMODATA OUTPUT
set -eu
WARDLARK=$1
DEMODATA=$2
OUTPUT=$3
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "xvfb-run is not installed: no screenshots"
    if [ "${WARDLARK_REQUIRE_PROGRAMS:-}" = 1 ]; then
        exit 1
    fi
    exit 77
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/data" XDG_CONFIG_HOME="$WORK/home/config"
mkdir -p "$HOME"
DATA="$XDG_DATA_HOME/corvex/Wardlark"
mkdir -p "$DATA" "$OUTPUT"
chmod -R go-rwx "$WORK"
"$DEMODATA" "$DATA"
rm -f "$OUTPUT"/main-*.png "$OUTPUT/done"
export WARDLARK_SCREENSHOT_DIR="$OUTPUT"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
cat > "$WORK/run.sh" <<INNER
#!/bin/sh
"$WARDLARK" > "$WORK/out.txt" 2>&1 &
PID=\$!
i=0
while [ ! -f "$OUTPUT/done" ] && [ \$i -lt 600 ]; do
    if ! kill -0 \$PID 2>/dev/null; then break; fi
    sleep 0.1
    i=\$((i + 1))
done
kill -TERM \$PID 2>/dev/null || true
wait \$PID
echo "exit \$?" >> "$WORK/out.txt"
INNER
chmod +x "$WORK/run.sh"
xvfb-run -a -s "-screen 0 1280x800x24" "$WORK/run.sh"
cat "$WORK/out.txt"
test -f "$OUTPUT/done" || { echo "no screenshots were saved"; exit 1; }
grep -q '^ok' "$OUTPUT/done" || { echo "a screenshot could not be written"; exit 1; }
grep -q '^exit 0' "$WORK/out.txt" || { echo "Wardlark did not end cleanly on SIGTERM"; exit 1; }
for tab in 1-info 2-failures 3-statistics 4-maintenance 5-reports; do
    size=$(stat -c %s "$OUTPUT/main-$tab.png")
    [ "$size" -gt 10000 ] || { echo "main-$tab.png is too small to show the window ($size bytes)"; exit 1; }
done
echo "screenshots in $OUTPUT"
