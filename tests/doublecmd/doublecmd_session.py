"""Double Commander under Xvfb with crateview's Linux package, as a user has it.

Shared by scripts/screenshot (the picture in docs/) and the Double Commander
test (tests/doublecmd/doublecmd_test.py):

- make_samples: a folder of sample archives made with the real tools;
- install_package: the Linux package unpacked into a home folder, as its
  guide tells a user to;
- Session: an X server of its own (Xvfb), a fresh Double Commander
  configuration that registers one content plug-in under the name crateview
  and shows a column set of its columns for the sample folder, Double
  Commander started on it, a screenshot of its window, and a clean close
  (the window's close request, as its close button sends it).

Double Commander is Debian's doublecmd-qt; scripts/setup installs it and
removes the archive plug-ins that its doublecmd-plugins package brings
(deb_wdx, rpm_wdx), which are never registered here.
"""
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import subprocess
import tarfile
import time
from xml.sax.saxutils import escape

DOUBLECMD = "/usr/bin/doublecmd"
XVFB = "/usr/bin/Xvfb"
XDOTOOL = "/usr/bin/xdotool"
XWD = "/usr/bin/xwd"
CONVERT = "/usr/bin/convert"

# A fixed date for the sample files (2026-11-02 09:30 UTC), so the picture
# and the values do not depend on when they were made.
SAMPLE_TIME = "202611020930.00"
SAMPLE_ISO_TIME = "2026-11-02T09:30:00Z"

# Archive-information plug-ins of Debian's doublecmd-plugins, which
# scripts/setup deletes right after installing Double Commander.
FOREIGN_WDX_FOLDER = "/usr/lib/doublecmd/plugins/wdx"
FOREIGN_ARCHIVE_WDX = ("deb_wdx", "rpm_wdx")


class SessionError(Exception):
    pass


def missing_programs():
    """The programs a session needs that are not installed."""
    return [p for p in (DOUBLECMD, XVFB, XDOTOOL) if not os.access(p, os.X_OK)]


def foreign_archive_plugins():
    """Archive plug-ins of doublecmd-plugins still on the system (only names
    are looked at; none is ever opened)."""
    return [name for name in FOREIGN_ARCHIVE_WDX
            if os.path.exists(os.path.join(FOREIGN_WDX_FOLDER, name))]


def _run(command, cwd, env=None):
    result = subprocess.run(command, cwd=cwd, env=env, shell=isinstance(command, str),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise SessionError("%s failed (exit %d): %s" % (command, result.returncode,
                                                        result.stdout.strip()[-2000:]))


def _write(path, text, times=1):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text * times)


def _touch_tree(tree):
    paths = [tree]
    for folder, dirs, files in os.walk(tree):
        paths += [os.path.join(folder, n) for n in dirs + files]
    _run(["touch", "-t", SAMPLE_TIME] + paths, tree)


def make_samples(folder, work):
    """Writes sample archives into folder (made with zip, tar and its
    compressors, 7z, the JDK's jar, zpaq, xorriso) and a text file that is
    no archive; returns their names, sorted. work is a scratch folder."""
    os.makedirs(folder, exist_ok=True)
    tree = os.path.join(work, "project")
    _write(os.path.join(tree, "README.md"), "# project\n\nA small sample project.\n", 3)
    _write(os.path.join(tree, "src", "main.c"), "int main(void) { return 0; }\n", 40)
    _write(os.path.join(tree, "src", "util.c"), "static int twice(int x) { return 2 * x; }\n", 25)
    _write(os.path.join(tree, "docs", "guide.txt"), "Read the guide before you start.\n", 120)
    _write(os.path.join(tree, "data", "table.csv"), "id,name,size\n1,alpha,10\n2,beta,20\n", 200)
    java = os.path.join(work, "java")
    _write(os.path.join(java, "src", "demo", "Main.java"),
           "package demo;\npublic class Main {\n"
           "  public static void main(String[] a) { System.out.println(\"hi\"); }\n}\n")
    _write(os.path.join(java, "manifest.txt"),
           "Main-Class: demo.Main\nImplementation-Version: 2.4.1\n")
    _touch_tree(tree)
    out = os.path.abspath(folder)
    _run("zip -q -r -X %s/project.zip project" % out, work)
    _run("zip -q -r -X -P secret %s/private.zip project/docs" % out, work)
    _run("tar -czf %s/project.tar.gz project" % out, work)
    _run("tar -cJf %s/project.tar.xz project" % out, work)
    _run("tar --zstd -cf %s/project.tar.zst project" % out, work)
    _run("7z a -bd -t7z %s/project.7z project >/dev/null" % out, work)
    _run("xorriso -as mkisofs -quiet -J -R -V PROJECT -o %s/project.iso project" % out, work)
    _run("javac --release 11 -d classes src/demo/Main.java && "
         "jar --create --file %s/demo.jar --manifest manifest.txt --date %s -C classes ."
         % (out, SAMPLE_ISO_TIME), java)
    # Two updates of one ZPAQ archive (the version columns), each dated when
    # it was made.
    _run("zpaq a %s/history.zpaq project >/dev/null 2>&1" % out, work)
    _write(os.path.join(tree, "docs", "changes.txt"), "Second version.\n", 10)
    _touch_tree(tree)
    _run("zpaq a %s/history.zpaq project >/dev/null 2>&1" % out, work)
    _write(os.path.join(out, "notes.txt"), "Not an archive.\n", 5)
    names = sorted(os.listdir(out))
    _run(["touch", "-t", SAMPLE_TIME] + [os.path.join(out, n) for n in names], out)
    return names


def install_package(package, home):
    """Unpacks the Linux package (crateview-VERSION-linux-x86_64.tar.gz) into
    home/.local/share, as its guide tells a user to; returns the folder
    holding crateview.wdx."""
    share = os.path.join(home, ".local", "share")
    os.makedirs(share, exist_ok=True)
    with tarfile.open(package, "r:gz") as t:
        if hasattr(tarfile, "data_filter"):
            t.extractall(share, filter="data")
        else:
            t.extractall(share)
    folder = os.path.join(share, "crateview")
    if not os.path.isfile(os.path.join(folder, "crateview.wdx")):
        raise SessionError("the package %s holds no crateview/crateview.wdx" % package)
    return folder


def column_xml(title, func, width, align=0):
    return ("        <Column>\n"
            "          <Title>%s</Title>\n"
            "          <FuncString>%s</FuncString>\n"
            "          <Width>%d</Width>\n"
            "          <Align>%d</Align>\n"
            "        </Column>\n" % (escape(title), escape(func), width, align))


def plugin_field(name, unit=""):
    """A column's field contents for a crateview column, as the guide writes it."""
    return "[Plugin(crateview).%s{%s}]" % (name, unit)


def write_config(config_dir, plugin_path, column_sets, panels, geometry, splitter=50):
    """A fresh Double Commander configuration in config_dir that registers
    one content plug-in, crateview (plugin_path), and nothing else.
    column_sets: {name: [(title, field contents, width, align)]};
    panels: [(folder, column set name)] for the left (active) and the right
    panel; geometry: (width, height) of the main window; splitter: the left
    panel's share of the width, in per cent."""
    os.makedirs(config_dir, exist_ok=True)
    width, height = geometry

    def tab(path, column_set):
        return ("        <ActiveTab>0</ActiveTab>\n"
                "        <Tab>\n"
                "          <FileView Type=\"columns\">\n"
                "            <History>\n"
                "              <Entry Active=\"True\">\n"
                "                <FileSource Type=\"FileSystem\"/>\n"
                "                <Paths>\n"
                "                  <Path>%s/</Path>\n"
                "                </Paths>\n"
                "              </Entry>\n"
                "            </History>\n"
                "            <ColumnsView>\n"
                "              <ColumnsSet>%s</ColumnsSet>\n"
                "            </ColumnsView>\n"
                "          </FileView>\n"
                "        </Tab>\n" % (escape(os.path.abspath(path)), escape(column_set)))

    sets = "".join(
        "    <ColumnsSet>\n"
        "      <Name>%s</Name>\n"
        "      <CustomView>False</CustomView>\n"
        "      <FileSystem>&lt;General&gt;</FileSystem>\n"
        "      <Columns>\n%s      </Columns>\n"
        "    </ColumnsSet>\n" % (escape(name), "".join(column_xml(*c) for c in columns))
        for name, columns in column_sets.items())
    (left, left_set), (right, right_set) = panels
    xml = (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<doublecmd DCVersion=\"1.0.10\" ConfigVersion=\"13\">\n"
        "  <MainWindow>\n"
        "    <Position Save=\"False\">\n"
        "      <Left>0</Left>\n"
        "      <Top>0</Top>\n"
        "      <Width>%d</Width>\n"
        "      <Height>%d</Height>\n"
        "      <PixelsPerInch>96</PixelsPerInch>\n"
        "      <Maximized>False</Maximized>\n"
        "      <Splitter>%d</Splitter>\n"
        "    </Position>\n"
        "  </MainWindow>\n"
        "  <Tabs>\n"
        "    <OpenedTabs>\n"
        "      <Left>\n%s      </Left>\n"
        "      <Right>\n%s      </Right>\n"
        "    </OpenedTabs>\n"
        "  </Tabs>\n"
        "  <ColumnsSets>\n%s  </ColumnsSets>\n"
        "  <Plugins>\n"
        "    <DsxPlugins/>\n"
        "    <WcxPlugins/>\n"
        "    <WdxPlugins>\n"
        "      <WdxPlugin>\n"
        "        <Name>crateview</Name>\n"
        "        <Path>%s</Path>\n"
        "        <DetectString></DetectString>\n"
        "      </WdxPlugin>\n"
        "    </WdxPlugins>\n"
        "    <WfxPlugins/>\n"
        "    <WlxPlugins/>\n"
        "  </Plugins>\n"
        "</doublecmd>\n") % (width, height, splitter, tab(left, left_set),
                             tab(right, right_set), sets, escape(os.path.abspath(plugin_path)))
    with open(os.path.join(config_dir, "doublecmd.xml"), "w", encoding="utf-8") as f:
        f.write(xml)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_close_request(display_name, window):
    """Sends the window the close request a window manager sends when its
    close button is pressed (WM_PROTOCOLS / WM_DELETE_WINDOW)."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise SessionError("cannot open the display %s" % display_name)
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
            raise SessionError("the close request could not be sent")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


class Session:
    """Xvfb and Double Commander, in work (a folder of the session's own)."""

    def __init__(self, work, screen=(1600, 900)):
        self.work = os.path.abspath(work)
        self.screen = screen
        self.home = os.path.join(self.work, "home")
        self.config_dir = os.path.join(self.work, "doublecmd-config")
        self.xvfb = None
        self.display = None
        self.doublecmd = None
        self.doublecmd_log = os.path.join(self.work, "doublecmd.log")
        os.makedirs(self.home, exist_ok=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def start_display(self, timeout=30):
        """An X server of its own: Xvfb picks a free display number and
        writes it to a pipe once it takes connections."""
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            [XVFB, "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % self.screen, "-dpi", "96", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL,
            stdout=open(os.path.join(self.work, "xvfb.log"), "w"), stderr=subprocess.STDOUT,
            start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + timeout
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or self.xvfb.poll() is not None:
                    raise SessionError("Xvfb did not start (see %s/xvfb.log)" % self.work)
                ready, _, _ = select.select([read_end], [], [], left)
                if ready:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        raise SessionError("Xvfb did not start (see %s/xvfb.log)" % self.work)
                    number += chunk
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()
        return self.display

    def environment(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("CRATEVIEW_", "QT_", "XDG_", "WAYLAND", "DBUS_"))}
        runtime = os.path.join(self.work, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env.update({"DISPLAY": self.display, "HOME": self.home, "XDG_RUNTIME_DIR": runtime,
                    "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                    "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "TZ": "UTC",
                    "QT_QPA_PLATFORM": "xcb", "NO_AT_BRIDGE": "1"})
        env.update(extra or {})
        return env

    def start_doublecmd(self, extra_env=None):
        """Starts Double Commander on the configuration in config_dir."""
        self.doublecmd = subprocess.Popen(
            [DOUBLECMD, "--config-dir=" + self.config_dir], cwd=self.home,
            env=self.environment(extra_env), stdin=subprocess.DEVNULL,
            stdout=open(self.doublecmd_log, "w"), stderr=subprocess.STDOUT,
            start_new_session=True)

    def main_window(self, timeout=60):
        """The id of Double Commander's main window (WM_CLASS doublecmd)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.doublecmd.poll() is not None:
                raise SessionError("Double Commander ended (exit %d) before it showed a window; "
                                   "see %s" % (self.doublecmd.returncode, self.doublecmd_log))
            found = subprocess.run([XDOTOOL, "search", "--onlyvisible", "--classname",
                                    "^doublecmd$"], env=self.environment(),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            ids = found.stdout.split()
            if ids:
                return int(ids[-1])
            time.sleep(0.2)
        raise SessionError("Double Commander showed no window in %d s" % timeout)

    def screenshot(self, window, png):
        """The window as a PNG (xwd, then ImageMagick's convert)."""
        xwd = os.path.join(self.work, "window.xwd")
        _run([XWD, "-silent", "-id", str(window), "-out", xwd], self.work, self.environment())
        _run([CONVERT, "xwd:" + xwd, "-strip", "png:" + png], self.work)

    def close_doublecmd(self, window, timeout=60):
        """Asks the main window to close, as its close button does, and
        returns Double Commander's exit status."""
        send_close_request(self.display, window)
        try:
            return self.doublecmd.wait(timeout)
        except subprocess.TimeoutExpired:
            raise SessionError("Double Commander did not exit within %d s of the close request"
                               % timeout)

    def stop(self):
        for proc in (self.doublecmd, self.xvfb):
            if proc is not None and proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait()
        self.doublecmd = self.xvfb = None


def clean(folder):
    shutil.rmtree(folder, ignore_errors=True)
