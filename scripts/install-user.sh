#!/usr/bin/env bash
# Installs the Linux program for the user who runs it, where it can update itself:
#   scripts/install-user.sh PROGRAM
# The program goes to ~/.local/lib/vesktech/vesktech (a folder of the user's own, so the
# update can put the new version beside it), with a link ~/.local/bin/vesktech, the icon in the
# user's icon theme and a desktop entry in the user's applications, as the freedesktop.org
# conventions place them (XDG_DATA_HOME, default ~/.local/share). Run again, it replaces
# the program; a ~/.local/bin/vesktech that is not its own link is left alone and refused.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ] || [ ! -x "$1" ]; then
  echo "usage: $0 PROGRAM   (the Linux program file, e.g. tech/linux-x86_64/vesktech of a release)" >&2
  exit 2
fi
program=$1
here=$(cd "$(dirname "$0")/.." && pwd)
[ -n "${HOME:-}" ] || { echo "install-user: HOME is not set" >&2; exit 1; }
data=${XDG_DATA_HOME:-$HOME/.local/share}
lib=$HOME/.local/lib/vesktech
bin=$HOME/.local/bin
icons=$data/icons/hicolor/128x128/apps
applications=$data/applications
target=$lib/vesktech

link=$bin/vesktech
if [ -e "$link" ] || [ -L "$link" ]; then
  if [ ! -L "$link" ] || [ "$(readlink "$link")" != "$target" ]; then
    echo "install-user: $link exists and is not the link to $target; remove it first" >&2
    exit 1
  fi
fi

mkdir -p "$lib" "$bin" "$icons" "$applications"
# Written under another name and renamed, so a running copy keeps its file and nobody starts
# half a program.
install -m 0755 "$program" "$target.part"
mv -f "$target.part" "$target"
ln -sfn "$target" "$link"
install -m 0644 "$here/data/vesktech.png" "$icons/vesktech.png.part"
mv -f "$icons/vesktech.png.part" "$icons/vesktech.png"
# The desktop entry starts the program by its full path: ~/.local/bin need not be on the
# desktop session's PATH.
# Quoted the way desktop entries read their Exec line: in double quotes, " ` $ escaped, % doubled,
# and a backslash written four times (once for the quoting, then for the string's own escapes).
quoted=${target//\\/\\\\\\\\}
for c in '"' '`' '$'; do quoted=${quoted//"$c"/\\$c}; done
quoted=${quoted//%/%%}
tryexec=${target//\\/\\\\}
while IFS= read -r line; do
  case $line in
    Exec=*) printf 'Exec="%s"\nTryExec=%s\n' "$quoted" "$tryexec" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$here/data/vesktech.desktop" >"$applications/vesktech.desktop.part"
mv -f "$applications/vesktech.desktop.part" "$applications/vesktech.desktop"
# The menus and the icon theme see the new files at once where their caches are kept.
command -v update-desktop-database >/dev/null && update-desktop-database -q "$applications" || true
command -v gtk-update-icon-cache >/dev/null && [ -f "$data/icons/hicolor/index.theme" ] &&
  gtk-update-icon-cache -q "$data/icons/hicolor" || true

echo "installed: $target"
echo "  link:          $link"
echo "  desktop entry: $applications/vesktech.desktop"
case ":$PATH:" in
  *":$bin:"*) ;;
  *) echo "  $bin is not on PATH: start it from the desktop's menu or as $target" ;;
esac
