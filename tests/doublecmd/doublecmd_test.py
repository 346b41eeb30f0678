#!/usr/bin/env python3
"""Double Commander loads the Linux package and shows the inspector's values.

The Linux package is unpacked into a home folder as a user installs it;
Double Commander (Debian's doublecmd-qt) runs under an X server of its own
(Xvfb) with a fresh configuration that registers one content plug-in and
shows every column of it in its file panel, for a folder of archives made
with the real tools. Between the two sits a thin logging plug-in
(tests/doublecmd/log_plugin.c, built here): the same nine exports, each
forwarding to the package's crateview.wdx and writing the call and the value
Double Commander received to a log.

Checked:
- the package's plug-in loads, has the nine exports, and offers Double
  Commander the columns the inspector lists;
- every column of every sample file was asked;
- every value Double Commander received equals the value the project's
  inspector (tools/inspect) gets from the build's plug-in for that file;
- Double Commander closes on its window's close request and exits with 0,
  after ContentPluginUnloading, from its main thread, as the last call.
How Double Commander called (threads, flags, stop requests) is printed.

Fails, never skips, when Double Commander, Xvfb or xdotool is missing.
Usage: doublecmd_test.py --package TAR.GZ --inspect INSPECTOR --reference PLUGIN
                         [--work DIR] [--timeout SECONDS]
"""
import argparse
import datetime
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doublecmd_session as dc  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
EXPORTS = ("ContentGetDetectString", "ContentGetSupportedField", "ContentGetValue",
           "ContentGetValueW", "ContentSetDefaultParams", "ContentPluginUnloading",
           "ContentStopGetValue", "ContentStopGetValueW", "ContentGetDefaultSortOrder")
RESULT_NAMES = {0: "delayed", -1: "nosuchfield", -2: "fileerror", -3: "empty"}
# The host's field types (content plug-in interface).
FT_NUMERIC_32, FT_NUMERIC_64, FT_FLOATING, FT_BOOLEAN = 1, 2, 3, 6
FT_STRING, FT_FULLTEXT, FT_DATETIME, FT_STRINGW, FT_FULLTEXTW = 8, 9, 10, 11, 12

passed = []
failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    (passed if condition else failures).append(what)
    return condition


def build_log_plugin(work):
    out = os.path.join(work, "log-plugin", "crateview.wdx")
    os.makedirs(os.path.dirname(out))
    subprocess.run(["cc", "-std=c11", "-Wall", "-Wextra", "-Werror", "-O1", "-shared", "-fPIC",
                    "-fvisibility=hidden", "-o", out, os.path.join(HERE, "log_plugin.c"),
                    "-ldl", "-pthread"], check=True)
    return out


def inspector_values(inspect, plugin, files):
    """{file: [(column name, answer)]} from the inspector's --json lines."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("CRATEVIEW_")}
    env["TZ"] = "UTC"
    result = subprocess.run([inspect, "--plugin", plugin, "--json"] + files, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise SystemExit("the inspector failed (exit %d): %s"
                         % (result.returncode, result.stderr.decode("utf-8", "replace")))
    values = {}
    for line in result.stdout.decode("utf-8").splitlines():
        record = json.loads(line)
        values[record["file"]] = [(c["name"], normalise_inspector(c)) for c in record["columns"]]
    return values


def normalise_inspector(column):
    if "result" in column:
        return ("result", column["result"])
    value = column["value"]
    if isinstance(value, float) or "text" in column:
        return ("number", "%.6g" % value, column.get("text", ""))
    if isinstance(value, bool):
        return ("bool", value)
    return ("value", value)


def file_time_text(ticks):
    moment = datetime.datetime(1601, 1, 1) + datetime.timedelta(microseconds=ticks // 10)
    return moment.strftime("%Y-%m-%d %H:%M:%S")


def unhex(field):
    return b"" if field == "-" else bytes.fromhex(field)


def normalise_logged(result, payload):
    """The value Double Commander received, in the inspector's terms."""
    if result <= 0:
        return ("result", RESULT_NAMES.get(result, str(result)))
    if result in (FT_NUMERIC_32, FT_NUMERIC_64):
        return ("value", int(payload[0]))
    if result == FT_BOOLEAN:
        return ("bool", int(payload[0]) != 0)
    if result == FT_FLOATING:
        return ("number", "%.6g" % float(payload[0]),
                unhex(payload[1]).decode("utf-8", "replace"))
    if result == FT_DATETIME:
        return ("value", file_time_text(int(payload[0])))
    if result in (FT_STRINGW, FT_FULLTEXTW):
        return ("value", unhex(payload[0]).decode("utf-16-le"))
    if result in (FT_STRING, FT_FULLTEXT):
        return ("value", unhex(payload[0]).decode("utf-8", "replace"))
    return ("type", result)


class Log:
    """The logging plug-in's lines, read as they come."""

    def __init__(self, path):
        self.path = path
        self.lines = []
        self.offset = 0
        self.pending = b""

    def read(self):
        if not os.path.exists(self.path):
            return
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        self.offset += len(data)
        data = self.pending + data
        *complete, self.pending = data.split(b"\n")
        self.lines += [line.decode("ascii").split("\t") for line in complete]

    def calls(self, *names):
        return [line for line in self.lines if line[0] == "call" and line[3] in names]

    def load_line(self):
        return next((line for line in self.lines if line[0] == "load"), None)

    def fields_offered(self):
        """The columns the plug-in offered, once the host reached the end."""
        calls = self.calls("ContentGetSupportedField")
        if not calls or int(calls[-1][5]) != 0:
            return None
        return [unhex(c[6]).decode("utf-8", "replace") for c in calls if int(c[5]) != 0]

    def values(self):
        """[(file, field, unit, flags, thread, main, normalised value)]"""
        out = []
        for c in self.calls("ContentGetValueW", "ContentGetValue"):
            name = unhex(c[4])
            name = name.decode("utf-16-le") if c[3] == "ContentGetValueW" else name.decode()
            field, unit, _, flags, result = (int(x) for x in c[5:10])
            out.append((name, field, unit, flags, c[1], c[2] == "1",
                        normalise_logged(result, c[10:])))
        return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--package", required=True)
    parser.add_argument("--inspect", required=True)
    parser.add_argument("--reference", required=True,
                        help="the build's plug-in, which the inspector loads")
    parser.add_argument("--work", help="keep the session's files in this folder")
    parser.add_argument("--timeout", type=float, default=60,
                        help="longest wait for Double Commander's window, and then for "
                        "its values (it takes a few seconds)")
    args = parser.parse_args()

    missing = dc.missing_programs()
    if not check(not missing, "Double Commander, Xvfb and xdotool are installed%s"
                 % (" (missing: %s; run scripts/setup)" % " ".join(missing) if missing else "")):
        return finish()
    foreign = dc.foreign_archive_plugins()
    check(not foreign, "doublecmd-plugins' archive plug-ins are removed%s"
          % (" (still there: %s; run scripts/setup)" % " ".join(foreign) if foreign else ""))

    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="crateview-dc-")
    if args.work:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
    # A test run that is stopped still ends Xvfb and Double Commander.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(1))
    try:
        run(args, work)
    except dc.SessionError as error:
        check(False, str(error))
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return finish()


def run(args, work):
    started = time.monotonic()
    log_plugin = build_log_plugin(work)
    samples = os.path.join(work, "samples")
    names = dc.make_samples(samples, os.path.join(work, "scratch"))
    files = [os.path.join(samples, n) for n in names]
    expected = inspector_values(args.inspect, args.reference, files)
    columns = [name for name, _ in expected[files[0]]]
    print("== %d files, %d columns each" % (len(files), len(columns)), flush=True)

    session = dc.Session(work, screen=(1600, 1000))
    with session:
        folder = dc.install_package(args.package, session.home)
        plugin = os.path.join(folder, "crateview.wdx")
        empty = os.path.join(work, "empty")
        os.makedirs(empty)
        # Every column, narrow: Double Commander asks the columns of the rows
        # it shows, scrolled out of sight or not; the window shows every row.
        set_columns = [("Name", "[DC().GETFILENAME{}]", 140, 0)] + [
            (name, dc.plugin_field(name), 40, 0) for name in columns]
        dc.write_config(session.config_dir, log_plugin,
                        {"crateview": set_columns},
                        [(samples, "crateview"), (empty, "crateview")], (1500, 900))
        log = Log(os.path.join(work, "calls.log"))
        session.start_display()
        session.start_doublecmd({"CRATEVIEW_LOG_PLUGIN_TARGET": plugin,
                                 "CRATEVIEW_LOG_PLUGIN_LOG": log.path})
        window = session.main_window(args.timeout)
        wanted = {(f, i) for f in files for i in range(len(columns))}
        deadline = time.monotonic() + args.timeout
        reason = None
        while True:
            log.read()
            load = log.load_line()
            if load is not None and load[1] != "OK":
                reason = "the plug-in did not load: %s" % unhex(load[3]).decode("utf-8", "replace")
                break
            offered = log.fields_offered()
            if offered is not None and offered != columns:
                reason = "the plug-in offered other columns than the inspector lists"
                break
            asked = {(v[0], v[1]) for v in log.values()}
            if wanted <= asked:
                break
            if session.doublecmd.poll() is not None:
                reason = "Double Commander ended (exit %d) before it asked every value" \
                         % session.doublecmd.returncode
                break
            if time.monotonic() > deadline:
                reason = "Double Commander asked %d of the %d values in %d s" % (
                    len(wanted & asked), len(wanted), args.timeout)
                break
            time.sleep(0.1)
        asked_at = time.monotonic() - started
        if session.doublecmd.poll() is None:
            try:
                status = session.close_doublecmd(window, timeout=30)
            except dc.SessionError as error:
                status = str(error)
        else:
            status = session.doublecmd.returncode
        log.read()

    check(reason is None, reason or "Double Commander asked every value (%.1f s from the start)"
          % asked_at)
    load = log.load_line()
    check(load is not None and load[1] == "OK", "the package's crateview.wdx loaded")
    missing_exports = [line[1] for line in log.lines if line[0] == "missing"]
    check(load is not None and load[1] == "OK" and not missing_exports,
          "it has the nine exports%s" % (" (missing: %s)" % " ".join(missing_exports)
                                          if missing_exports else ""))
    offered = log.fields_offered()
    check(offered == columns, "it offered the %d columns the inspector lists" % len(columns))

    values = log.values()
    by_pair = {}
    for name, field, unit, flags, thread, main, value in values:
        by_pair.setdefault((name, field), []).append(value)
    unasked = []
    wrong = []
    for f in files:
        for index, (column, want) in enumerate(expected[f]):
            got = by_pair.get((f, index))
            if not got:
                unasked.append("%s: %s" % (os.path.basename(f), column))
                continue
            for value in got:
                if value != want:
                    wrong.append("%s: %s: Double Commander got %r, the inspector %r"
                                 % (os.path.basename(f), column, value, want))
    check(not unasked, "every column of every file was asked%s"
          % ("; %d not asked, among them %s" % (len(unasked), "; ".join(unasked[:5]))
             if unasked else ""))
    check(not wrong, "every value Double Commander received is the inspector's (%d values)%s"
          % (len(values), "".join("\n        " + w for w in wrong[:20])))
    strays = sorted({os.path.basename(v[0]) for v in values if v[0] not in files})
    check(not strays, "no value was asked for another file%s"
          % (" (" + ", ".join(strays) + ")" if strays else ""))

    check(status == 0, "Double Commander exited with 0 after its window's close request (%s)"
          % status)
    unloading = log.calls("ContentPluginUnloading")
    calls = [line for line in log.lines if line[0] == "call"]
    check(len(unloading) == 1 and unloading[0][2] == "1",
          "ContentPluginUnloading was called once, from the main thread")
    check(len(calls) >= 2 and calls[-1][3] == "ContentPluginUnloading-returned"
          and calls[-2][3] == "ContentPluginUnloading",
          "it was the last call, and it returned")

    threads = {v[4] for v in values}
    flags = sorted({v[3] for v in values})
    units = sorted({v[2] for v in values})
    stops = log.calls("ContentStopGetValue", "ContentStopGetValueW")
    print("== Double Commander's calls: %d values from %d thread(s), %d from the main thread; "
          "flags %s; unit indexes %s; %d stop request(s); %s"
          % (len(values), len(threads), sum(1 for v in values if v[5]), flags, units,
             len(stops), "; ".join("%s x%d" % (n, len(log.calls(n))) for n in EXPORTS
                                   if log.calls(n))), flush=True)
    print("== %d values checked in %.1f s" % (len(values), time.monotonic() - started))


def finish():
    if failures:
        print("doublecmd-test: %d of %d checks failed" % (len(failures), len(passed) + len(failures)))
    else:
        print("doublecmd-test: all %d checks passed" % len(passed))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
