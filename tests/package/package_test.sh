#!/usr/bin/env bash
# Builds the .deb from this build folder, unpacks it into an empty root, validates its desktop entry and
# AppStream metadata, checks what it declares, runs the unpacked vellumix-cli and opens the unpacked client.
set -euo pipefail
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/vellumix_*.deb)
echo "package: $(basename "$deb")"

root=$work/root
dpkg -x "$deb" "$root"
for path in usr/bin/vellumix usr/bin/vellumix-cli usr/lib/vellumix/vellumix usr/lib/vellumix/vellumix-cli \
            usr/lib/vellumix/data/app.so usr/lib/vellumix/libdirectory_picker.so \
            usr/share/applications/app.vellumix.Vellumix.desktop usr/share/metainfo/app.vellumix.Vellumix.metainfo.xml; do
  [ -e "$root/$path" ] || { echo "missing in the package: /$path"; exit 1; }
done
for size in 16 24 32 48 64 128 256; do
  [ -s "$root/usr/share/icons/hicolor/${size}x${size}/apps/app.vellumix.Vellumix.png" ] || { echo "no ${size}px icon"; exit 1; }
done

desktop-file-validate "$root/usr/share/applications/app.vellumix.Vellumix.desktop"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/app.vellumix.Vellumix.metainfo.xml"

# Every package the .deb declares is one this machine has, and nothing the programs load is left unresolved:
# installed with its dependencies, the programs find all they need.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6core6 libqt6quick6 qml6-module-qtquick-controls qt6-translations-l10n; do
  grep -q "$needed" <<<"$depends" || { echo "Depends lacks $needed"; exit 1; }
done
IFS=',' read -ra clauses <<<"$depends"
for clause in "${clauses[@]}"; do
  satisfied=no
  IFS='|' read -ra alternatives <<<"$clause"
  for alternative in "${alternatives[@]}"; do
    name=$(awk '{print $1}' <<<"$alternative")
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then satisfied=yes; fi
  done
  [ "$satisfied" = yes ] || { echo "declared dependency not installed here: $clause"; exit 1; }
done
# apt resolves the package with what it declares (a dry run; the machine is not changed).
if command -v apt-get >/dev/null && compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then
  apt-get install -s --no-install-recommends "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
  echo "apt: $(grep -c "^Inst " "$work/apt.log") packages to install with it"
  grep -q '^Conf vellumix ' "$work/apt.log" || { cat "$work/apt.log"; echo "apt would not install the package"; exit 1; }
fi
for binary in usr/lib/vellumix/vellumix usr/lib/vellumix/vellumix-cli usr/lib/vellumix/data/app.so; do
  if (cd "$root/usr/lib/vellumix" && ldd "$root/$binary") | grep -q "not found"; then
    echo "unresolved libraries of /$binary:"; ldd "$root/$binary" | grep "not found"; exit 1
  fi
done

home=$work/home
mkdir -p "$home"
help=$(env -i HOME="$home" PATH=/usr/bin:/bin "$root/usr/bin/vellumix-cli" --help)
echo "$help"
grep -q "daemon" <<<"$help"
grep -q "autostart" <<<"$help"

# The unpacked desktop client opens its window.
if command -v xvfb-run >/dev/null && command -v xwininfo >/dev/null; then
  cat >"$work/window.sh" <<'SCRIPT'
"$1" & pid=$!
for _ in $(seq 1 300); do
  xwininfo -root -tree | grep -q '"Vellumix": ("vellumix"' && { kill $pid; exit 0; }
  sleep 0.1
done
kill $pid; exit 1
SCRIPT
  env -i HOME="$home" PATH=/usr/bin:/bin QT_QUICK_BACKEND=software \
    xvfb-run -a bash "$work/window.sh" "$root/usr/bin/vellumix" || { echo "the unpacked vellumix shows no window"; exit 1; }
fi
