"""What the tests of cawvweb share: a scratch repository made with
cawvadmin, a cawvweb started on a free port, and plain HTTP requests."""

import http.client
import os
import re
import shutil
import signal
import ssl
import subprocess
import tempfile

LISTENING = re.compile(r"^cawvweb: listening on (https?)://127\.0\.0\.1:(\d+)/\n$")

# Every sort and order of /objects.
SORTS = [(sort, order) for sort in ("name", "severity", "updated") for order in ("asc", "desc")]


def in_order(objects, sort, order):
    """The objects of cawvadmin object list (by class and name) in the
    store's order: desc reverses class and name too by name, only the
    severity or the time otherwise; never updated counts as the oldest."""
    desc = order == "desc"
    if sort == "name":
        return sorted(objects, key=lambda o: (o["class"], o["name"]), reverse=desc)
    # Stable: within one severity or time, still by class and name.
    by_name = sorted(objects, key=lambda o: (o["class"], o["name"]))
    if sort == "severity":
        return sorted(by_name, key=lambda o: o["severity"], reverse=desc)
    return sorted(by_name, key=lambda o: o["updated_at"] or "", reverse=desc)


class Paths:
    cawvweb = os.environ.get("CAWVWEB", "")
    cawvadmin = os.environ.get("CAWVADMIN", "")
    cawvsend = os.environ.get("CAWVSEND", "")


class Scratch:
    """A repository directory of its own, removed unless a test failed."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="cawvweb-test-")
        self.home = os.path.join(self.dir, "repositories")
        os.mkdir(self.home, 0o700)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.dir, "CAWVAPI_HOME": self.home,
                    "LC_ALL": "C"}

    def admin(self, *args, stdin=None, check=True):
        done = subprocess.run([Paths.cawvadmin, *args], input=stdin, capture_output=True,
                              env=self.env, timeout=60)
        if check and done.returncode != 0:
            raise AssertionError(f"cawvadmin {args}: {done.returncode} {done.stderr!r}")
        return done.stdout

    def write(self, name, content, mode=0o644):
        path = os.path.join(self.dir, name)
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode), "wb") as out:
            out.write(content if isinstance(content, bytes) else content.encode())
        return path

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Daemon:
    """cawvweb REPO on a port of its own; stop() sends SIGTERM."""

    def __init__(self, scratch, repository, *extra, tls_ca=None):
        self.process = subprocess.Popen(
            [Paths.cawvweb, repository, "--listen", "127.0.0.1:0", *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=scratch.env)
        self.line = self.process.stdout.readline().decode()
        match = LISTENING.match(self.line)
        if not match:
            self.process.kill()
            raise AssertionError(f"no listening line: {self.line!r} "
                                 f"{self.process.stderr.read()!r}")
        self.scheme = match.group(1)
        self.port = int(match.group(2))
        self.tls_ca = tls_ca

    def connection(self, timeout=10):
        if self.scheme == "https":
            context = ssl.create_default_context(cafile=self.tls_ca)
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout,
                                               context=context)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, path, method="GET", body=None, headers=None):
        """(status, headers as a list of pairs, body) of one request."""
        connection = self.connection()
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.getheaders(), response.read()
        finally:
            connection.close()

    def get(self, path):
        status, _, body = self.request(path)
        return status, body.decode("utf-8")

    def vm_hwm_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        """The exit code after SIGTERM."""
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=10)
        finally:
            self.process.stdout.close()
            self.process.stderr.close()
