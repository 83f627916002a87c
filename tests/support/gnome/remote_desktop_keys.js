// Types keys through mutter's remote-desktop interface, as a remote-desktop server does: one
// session for the process's life (mutter ends it when its client goes), lines
// "<keysym> <1|0>" on standard input, each answered with "ok" once mutter has taken the key.
const { Gio, GLib } = imports.gi;

const bus = Gio.DBus.session;
function call(path, iface, method, args) {
  return bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, iface, method, args, null,
                       Gio.DBusCallFlags.NONE, -1, null);
}
const session = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                     "CreateSession", null).deepUnpack()[0];
call(session, "org.gnome.Mutter.RemoteDesktop.Session", "Start", null);
const input = new Gio.DataInputStream({ base_stream: new Gio.UnixInputStream({ fd: 0 }) });
print("ready");
for (;;) {
  const [line] = input.read_line_utf8(null);
  if (line === null) break;
  const [keysym, down] = line.trim().split(" ");
  call(session, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeysym",
       new GLib.Variant("(ub)", [parseInt(keysym), down === "1"]));
  print("ok");
}
