"""The few X11 requests the tests need that xdotool lacks, through libX11 with ctypes:
asking a window to close the way a window manager's close button does, and a screenshot."""
import ctypes
import ctypes.util
import struct
import zlib

_lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
_lib.XOpenDisplay.restype = ctypes.c_void_p
_lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
_lib.XInternAtom.restype = ctypes.c_ulong
_lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_lib.XFlush.argtypes = [ctypes.c_void_p]
_lib.XAutoRepeatOff.argtypes = [ctypes.c_void_p]
_lib.XDefaultRootWindow.restype = ctypes.c_ulong
_lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_lib.XGetImage.restype = ctypes.c_void_p
_lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_lib.XGetPixel.restype = ctypes.c_ulong
_lib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
_lib.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
    [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4

_lib.XCreateSimpleWindow.restype = ctypes.c_ulong
_lib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                     ctypes.c_ulong]
_lib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                 ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

_CLIENT_MESSAGE = 33
_Z_PIXMAP = 2
_ALL_PLANES = 0xFFFFFFFF


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    # XEvent is a union padded to 24 longs.
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


class Display:
    def __init__(self, name):
        self._display = _lib.XOpenDisplay(name.encode())
        if not self._display:
            raise RuntimeError("cannot open display " + name)

    def close(self):
        _lib.XCloseDisplay(self._display)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def auto_repeat_off(self):
        """No repeated key-downs for a key held long, for the whole display: on a busy machine
        the typing tools may hold a key longer than the repeat delay."""
        _lib.XAutoRepeatOff(self._display)
        _lib.XFlush(self._display)

    def root(self):
        """The root window: focus there leaves every program's window inactive."""
        return _lib.XDefaultRootWindow(self._display)

    def announce_window_manager(self, name):
        """Says on the root window that a window manager of that name runs, as one does
        (_NET_SUPPORTING_WM_CHECK naming a window with its _NET_WM_NAME), for as long as this
        connection stays open."""
        root = self.root()
        check = _lib.XCreateSimpleWindow(self._display, root, 0, 0, 1, 1, 0, 0, 0)
        utf8 = _lib.XInternAtom(self._display, b"UTF8_STRING", 0)
        text = name.encode()
        _lib.XChangeProperty(self._display, check, _lib.XInternAtom(self._display, b"_NET_WM_NAME", 0),
                             utf8, 8, 0, text, len(text))
        value = ctypes.c_ulong(check)
        for window in (root, check):
            _lib.XChangeProperty(self._display, window,
                                 _lib.XInternAtom(self._display, b"_NET_SUPPORTING_WM_CHECK", 0),
                                 33, 32, 0, ctypes.byref(value), 1)  # 33: XA_WINDOW
        _lib.XSync(self._display, 0)

    def request_close(self, window):
        """WM_DELETE_WINDOW, as a window manager sends it for the close button."""
        event = _Event()
        event.client.type = _CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = _lib.XInternAtom(self._display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = _lib.XInternAtom(self._display, b"WM_DELETE_WINDOW", 0)
        _lib.XSendEvent(self._display, window, 0, 0, ctypes.byref(event))
        _lib.XFlush(self._display)

    def screenshot(self, path):
        """The whole screen as a PNG file."""
        root = _lib.XDefaultRootWindow(self._display)
        parent = ctypes.c_ulong()
        x, y = ctypes.c_int(), ctypes.c_int()
        width, height, border, depth = (ctypes.c_uint() for _ in range(4))
        _lib.XGetGeometry(self._display, root, ctypes.byref(parent), ctypes.byref(x), ctypes.byref(y),
                          ctypes.byref(width), ctypes.byref(height), ctypes.byref(border),
                          ctypes.byref(depth))
        image = _lib.XGetImage(self._display, root, 0, 0, width.value, height.value, _ALL_PLANES,
                               _Z_PIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        # The image is not freed: XDestroyImage is a macro, and a test process is short-lived.
        rows = []
        for row in range(height.value):
            line = bytearray(b"\0")
            for column in range(width.value):
                pixel = _lib.XGetPixel(image, column, row)
                line += bytes(((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF))
            rows.append(bytes(line))
        with open(path, "wb") as f:
            f.write(_png(width.value, height.value, b"".join(rows)))


def _png(width, height, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + \
        chunk(b"IEND", b"")
