# Sourced by the Windows tests that drive Vellumix.exe under Wine in an X session: whether its window is
# shown, and "Beenden" in its tray menu. Uses $work for screenshots of a menu that did not come.
window_shown() { xdotool search --onlyvisible --name '^Vellumix$' >/dev/null 2>&1; }
window_hidden() { ! window_shown; }

# "Beenden" in the tray icon's menu. Without an X11 tray, Wine shows the icons in a window of its own.
quit_from_tray() {
  local tray X="" Y="" WIDTH="" HEIGHT="" SCREEN="" WINDOW=""
  tray=$(xdotool search --name '^Wine System Tray$' 2>/dev/null | head -1)
  [ -n "$tray" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$tray" 2>/dev/null)"
  # Gone meanwhile: the last icon went with its program.
  [ -n "$X" ] || return 1
  # Away from the icon, and no menu of an earlier try left open.
  xdotool mousemove $((X + 80)) $((Y + 200))
  xdotool key Escape
  sleep 0.5
  xdotool mousemove $((X + 13)) $((Y + 32))
  sleep 0.5
  xdotool mousedown 3
  sleep 0.2
  xdotool mouseup 3
  local deadline=$((SECONDS + 5))
  # The menu is a window of the program's own, named after it; its last entry is "Beenden".
  local menu=""
  until [ -n "$menu" ]; do
    menu=$(xdotool search --onlyvisible --name '^Vellumix$' 2>/dev/null | head -1)
    [ -n "$menu" ] && break
    [ $SECONDS -lt $deadline ] || { import -window root "$work/tray-$(date +%s).png" 2>/dev/null; return 1; }
    sleep 0.2
  done
  # Placed and drawn in full before it is clicked.
  sleep 1.5
  X=""
  eval "$(xdotool getwindowgeometry --shell "$menu" 2>/dev/null)"
  [ -n "$X" ] || return 1
  echo "      tray menu $menu at $X,$Y ${WIDTH}x$HEIGHT" >>"$work/tray.log"
  import -window root "$work/menu-$(date +%s).png" 2>/dev/null
  xdotool mousemove $((X + 40)) $((Y + HEIGHT - 14))
  sleep 0.3
  xdotool click 1
}
