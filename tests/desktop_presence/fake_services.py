#!/usr/bin/python3
"""Fake desktop services for the presence tests, on the bus at the given address.

    fake_services.py screensaver ADDRESS   org.freedesktop.ScreenSaver (GetActive, SetActive,
                                           ActiveChanged; SetActiveSilently changes it without
                                           the signal; GetActiveCalls counts the GetActive calls;
                                           GetSessionIdleTime as KDE offers it,
                                           SetSessionIdleTime to change it)
    fake_services.py login1 ADDRESS        org.freedesktop.login1 with the session "auto" and its
                                           LockedHint (SetLockedHint changes it and sends
                                           PropertiesChanged from the session's own path, as
                                           logind does)
    fake_services.py mutter ADDRESS        org.gnome.Mutter.IdleMonitor (GetIdletime; SetIdletime
                                           to change it)

Prints "ready" once the name is owned, then serves until killed. Needs Debian's python3-gi.
"""
import sys

from gi.repository import Gio, GLib

SERVICES = {
    "screensaver": ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", """
      <node><interface name="org.freedesktop.ScreenSaver">
        <method name="GetActive"><arg type="b" direction="out"/></method>
        <method name="SetActive"><arg type="b" direction="in"/><arg type="b" direction="out"/></method>
        <method name="SetActiveSilently"><arg type="b" direction="in"/></method>
        <method name="GetActiveCalls"><arg type="u" direction="out"/></method>
        <signal name="ActiveChanged"><arg type="b"/></signal>
        <method name="GetSessionIdleTime"><arg type="u" direction="out"/></method>
        <method name="SetSessionIdleTime"><arg type="u" direction="in"/></method>
      </interface></node>"""),
    "login1": ("org.freedesktop.login1", "/org/freedesktop/login1/session/auto", """
      <node><interface name="org.freedesktop.login1.Session">
        <property name="LockedHint" type="b" access="read"/>
        <method name="SetLockedHint"><arg type="b" direction="in"/></method>
      </interface></node>"""),
    "mutter": ("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", """
      <node><interface name="org.gnome.Mutter.IdleMonitor">
        <method name="GetIdletime"><arg type="t" direction="out"/></method>
        <method name="SetIdletime"><arg type="t" direction="in"/></method>
      </interface></node>"""),
}


def main():
    kind, address = sys.argv[1], sys.argv[2]
    name, path, xml = SERVICES[kind]
    state = {"active": False, "locked": False, "idle": 0, "get_active_calls": 0}
    conn = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]

    def on_call(connection, sender, obj, iface, method, params, invocation):
        if method == "GetActive":
            state["get_active_calls"] += 1
            invocation.return_value(GLib.Variant("(b)", (state["active"],)))
        elif method == "SetActive":
            state["active"] = params.unpack()[0]
            connection.emit_signal(None, path, iface, "ActiveChanged",
                                   GLib.Variant("(b)", (state["active"],)))
            invocation.return_value(GLib.Variant("(b)", (True,)))
        elif method == "SetActiveSilently":
            state["active"] = params.unpack()[0]
            invocation.return_value(None)
        elif method == "GetActiveCalls":
            invocation.return_value(GLib.Variant("(u)", (state["get_active_calls"],)))
        elif method == "SetLockedHint":
            state["locked"] = params.unpack()[0]
            connection.emit_signal(
                None, "/org/freedesktop/login1/session/_31", "org.freedesktop.DBus.Properties",
                "PropertiesChanged",
                GLib.Variant("(sa{sv}as)", (iface, {"LockedHint": GLib.Variant("b", state["locked"])}, [])))
            invocation.return_value(None)
        elif method == "GetSessionIdleTime":
            invocation.return_value(GLib.Variant("(u)", (state["idle"],)))
        elif method == "SetSessionIdleTime":
            state["idle"] = params.unpack()[0]
            invocation.return_value(None)
        elif method == "GetIdletime":
            invocation.return_value(GLib.Variant("(t)", (state["idle"],)))
        elif method == "SetIdletime":
            state["idle"] = params.unpack()[0]
            invocation.return_value(None)

    def on_get(connection, sender, obj, iface, prop):
        return GLib.Variant("b", state["locked"])

    conn.register_object(path, info, on_call, on_get, None)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(conn, name, Gio.BusNameOwnerFlags.NONE, acquired,
                                   lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
