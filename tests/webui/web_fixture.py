"""Scratch repositories for the tests of cawvweb, made with the real
cawvadmin, and cawvweb started on one of them.

CAWVWEB and CAWVADMIN name the programs (CMake passes them; by hand:
CAWVWEB=build-ci/web/cawvweb CAWVADMIN=build-ci/admin/cawvadmin).
"""

import csv
import io
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

# Names that would become markup or script if a page took them as HTML, or
# that a URL would split if they were not percent-encoded.
HOSTILE_NAMES = [
    "<script>alert(1)</script>",
    '"><img src=x onerror=alert(2)>',
    "</td></tr><script>document.title='owned'</script>",
    "'onmouseover='alert(3)",
    "javascript:alert(4)",
    "a/b",
    "a%2Fb",
    "what?x=1",
    "hash#frag",
    "&amp; &lt;b&gt;",
    "name with  spaces ",
    "Grüße, 東京 ✓",
]
# The same as class names, which the tools take up to 30 characters long.
HOSTILE_CLASSES = [n for n in HOSTILE_NAMES if len(n) <= 30] + ["</td></tr><b id=owned>x</b>"]
HOSTILE_STATUS_TEXTS = [
    ("Running", 3),
    ('<img src=x onerror=alert(2)>', 4),
    ("</td><script>alert(5)</script>", 5),
    ("'onmouseover='alert(3) Ünïcode", 6),
]
BULK_CLASS = "Bulk"
BULK_OBJECTS = 250
INJECT_CLASS = "Inject"


# Only loopback, whatever proxy the caller's environment names.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def skip_without(*paths, missing=None):
    """Exit 77 (skipped) when a tool the test needs is not installed, or
    fail under CI=true, where scripts/deps.sh linux installs them."""
    absent = [p for p in paths if not os.access(p, os.X_OK)] + ([missing] if missing else [])
    if not absent:
        return
    print("not installed: %s (scripts/deps.sh linux installs them)" % ", ".join(absent))
    sys.exit(1 if os.environ.get("CI") == "true" else 77)


def program(variable):
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        sys.exit("set %s to the program (it names %r)" % (variable, path))
    return path


class Scratch:
    """A work folder with its own repository directory; kept when a test fails."""

    def __init__(self, prefix):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.home = os.path.join(self.dir, "repositories")
        os.mkdir(self.home)
        self.admin_path = program("CAWVADMIN")
        # Nothing inherited but the search path: no repository, locale or
        # proxy of the caller's.
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.dir,
            "CAWVAPI_HOME": self.home,
            "LC_ALL": "C.UTF-8",
            "NO_COLOR": "1",
        }

    def admin(self, *args, stdin=None):
        result = subprocess.run([self.admin_path, *args], input=stdin, capture_output=True,
                                text=True, env=self.env)
        if result.returncode != 0:
            raise AssertionError("cawvadmin %s failed (%d): %s" %
                                 (" ".join(args), result.returncode, result.stderr))
        return result.stdout

    def admin_json(self, *args):
        return json.loads(self.admin("--json", *args))

    def create(self, repo, status_texts, objects):
        """objects: (class, name, severity, status_no) rows, imported at once."""
        self.admin("create", repo, "--ops", "1", "--memory-mib", "1")
        for text, number in status_texts:
            self.admin("status", "add", repo, text, str(number))
        data = io.StringIO()
        writer = csv.writer(data, lineterminator="\r\n")
        writer.writerow(["class", "name", "severity", "status_no"])
        writer.writerows(objects)
        self.admin("object", "import", repo, "-", "--format", "csv", "--create-classes",
                   stdin=data.getvalue())

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def make_hostile(scratch, repo="web"):
    """Injections as class, object and status names, a class of
    BULK_OBJECTS objects (three pages), classes at every severity, and a
    few changes."""
    objects = []
    for i in range(BULK_OBJECTS):
        objects.append((BULK_CLASS, "obj%03d" % i, (0, 0, 0, 2, 5)[i % 5], 3))
    for i, name in enumerate(HOSTILE_NAMES):
        objects.append((INJECT_CLASS, name, i % 7, (3, 4, 5, 6)[i % 4]))
    for i, name in enumerate(HOSTILE_CLASSES):
        objects.append((name, "x", (6, 5, 4, 2, 1, 0, 3)[i % 7], 4))
        objects.append((name, name, 0, 3))
    for severity in range(7):
        objects.append(("Level%d" % severity, "only", severity, 3))
    scratch.create(repo, HOSTILE_STATUS_TEXTS, objects)
    for i, name in enumerate(HOSTILE_NAMES[:5]):
        scratch.admin("object", "set", repo, INJECT_CLASS, name, "--severity", str((i + 3) % 7),
                      "--status-text", HOSTILE_STATUS_TEXTS[1 + i % 3][0])
    return repo


def make_tidy(scratch, repo="datacentre"):
    """Readable names, a few classes at each severity: for a picture of /."""
    plan = {
        "Host": [40, 0, 6, 3, 2, 4, 1],
        "Service": [55, 2, 4, 0, 1, 0, 0],
        "Router": [12, 0, 1, 0, 0, 2, 0],
        "Disk": [30, 0, 0, 5, 0, 0, 0],
        "Database": [8, 1, 0, 0, 1, 0, 0],
        "UPS": [6, 0, 0, 0, 0, 0, 0],
    }
    objects = []
    for cls, counts in plan.items():
        n = 0
        for severity, count in enumerate(counts):
            for _ in range(count):
                n += 1
                objects.append((cls, "%s-%02d" % (cls.lower(), n), severity, 3))
    scratch.create(repo, [("Running", 3), ("Stopped", 4)], objects)
    # A change, so that the page shows the time of the last one.
    scratch.admin("object", "set", repo, "Host", "host-40", "--severity", "5")
    return repo


class Web:
    """cawvweb on a repository of a scratch folder, on a free port."""

    def __init__(self, scratch, repo, *options):
        self.process = subprocess.Popen(
            [program("CAWVWEB"), repo, "--listen", "127.0.0.1:0", "--home", scratch.home,
             *options], stdout=subprocess.PIPE, stderr=open(os.path.join(scratch.dir, "cawvweb.err"), "w"),
            env=scratch.env)
        line = b""
        deadline = time.monotonic() + 20
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                self.stop()
                raise AssertionError("cawvweb printed no listening line")
            chunk = os.read(self.process.stdout.fileno(), 200)
            if not chunk:
                self.stop()
                raise AssertionError("cawvweb ended before listening: %r" % line)
            line += chunk
        prefix = b"cawvweb: listening on http://127.0.0.1:"
        if not (line.startswith(prefix) and line.endswith(b"/\n") and line.count(b"\n") == 1):
            self.stop()
            raise AssertionError("cawvweb printed %r, not its one listening line" % line)
        self.port = int(line[len(prefix):-2])
        self.url = "http://127.0.0.1:%d" % self.port

    def stop(self):
        """SIGTERM; returns the exit code."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


def finish(scratch, web, passed):
    """Stops cawvweb, which must then exit 0 after a run that passed; the
    work folder goes, unless the run failed: it is kept to look at."""
    code = web.stop()
    if passed:
        assert code == 0, "cawvweb exited %s after SIGTERM" % code
        scratch.remove()
    else:
        print("kept the work folder %s" % scratch.dir, file=sys.stderr)
