# Sourced by the scripts that run the Windows build under Wine.
#
# start_wine PREFIX: one Wine prefix and one server that stays until
# stop_wine. A running server keeps the persistence it was started with
# (wineboot's shuts down seconds after the last program), and a program
# started while a server shuts down can fail before any of its own code runs.
start_wine() {
  export WINEPREFIX="$1" WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p
  wineboot -i >/dev/null 2>&1
}

stop_wine() {
  wineserver -k 2>/dev/null || true
}
