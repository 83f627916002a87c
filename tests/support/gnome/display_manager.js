// A stand-in for the display manager's one property GNOME Shell asks before it offers a lock
// screen (its version, on the system bus). Runs until it is ended.
const { Gio, GLib } = imports.gi;

const INTERFACE = `<node><interface name="org.gnome.DisplayManager.Manager">
  <property name="Version" type="s" access="read"/>
</interface></node>`;
const manager = Gio.DBusExportedObject.wrapJSObject(INTERFACE, {
  get Version() { return "43.0"; },
});
manager.export(Gio.DBus.system, "/org/gnome/DisplayManager/Manager");
Gio.bus_own_name_on_connection(Gio.DBus.system, "org.gnome.DisplayManager",
                               Gio.BusNameOwnerFlags.NONE, null, null);
new GLib.MainLoop(null, false).run();
