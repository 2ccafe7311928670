"""cawvweb on a server repository of the test run's PostgreSQL cluster:
the API as cawvadmin --json gives it, the pages of every sort and order
in the store's order, and the connection lost (the
database closed to connections, the daemon's sessions ended) is a 503 on
/healthz and cawv_repository_up 0, not a crash; once the database takes
connections again, every route answers again."""

import html
import json
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_support import SORTS, Daemon, Scratch, in_order  # noqa: E402

SKIPPED = 77  # the CTest SKIP_RETURN_CODE


def cluster():
    """The cluster's KEY=VALUE lines, or None when this run has none."""
    path = os.path.join(os.environ.get("CAWV_PG_CLUSTER_DIR", ""), "cluster.env")
    if not os.path.exists(path):
        return None
    with open(path) as lines:
        return dict(line.rstrip("\n").split("=", 1) for line in lines if "=" in line)


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = cluster()
        cls.scratch = Scratch()
        with open(cls.env["PG_ADMIN_PASSWORD_FILE"]) as password:
            cls.password = password.readline().rstrip("\n")
        cls.database = f"cawvweb_{os.getpid()}"
        pgpass = cls.scratch.write(
            "pgpass", f"127.0.0.1:*:*:{cls.env['PG_ADMIN_USER']}:{cls.password}\n", 0o600)
        cls.scratch.env.update({"PGUSER": cls.env["PG_ADMIN_USER"], "PGPASSFILE": pgpass})
        cls.sql(f'CREATE DATABASE "{cls.database}"')
        conninfo = (f"host=127.0.0.1 port={cls.env['PGPORT']} dbname={cls.database} "
                    f"sslmode=verify-full sslrootcert={cls.env['PG_CA']}")
        cls.scratch.admin("create", "remote", "--server", conninfo)
        cls.scratch.admin("class", "add", "remote", "<b>Host</b>")
        for i in range(5):
            cls.scratch.admin("object", "add", "remote", "<b>Host</b>", f"web/{i}",
                              "--severity", str(i))
        cls.scratch.admin("object", "set", "remote", "<b>Host</b>", "web/0", "--severity", "6")
        # Enough for pages that end their listing early, through a cursor.
        lines = ["class,name,severity,status_no"] + [f"Bulk,b-{i:03d},{i % 7},0"
                                                     for i in range(150)]
        cls.scratch.admin("object", "import", "remote", "--create-classes",
                          cls.scratch.write("bulk.csv", "\n".join(lines) + "\n"))

    @classmethod
    def tearDownClass(cls):
        cls.sql(f'ALTER DATABASE "{cls.database}" ALLOW_CONNECTIONS true')
        cls.sql(f'DROP DATABASE IF EXISTS "{cls.database}" WITH (FORCE)')
        cls.sql(f'DROP ROLE IF EXISTS "cawv_tools_{cls.database}"')
        cls.scratch.remove()

    @classmethod
    def sql(cls, command):
        subprocess.run(
            [os.path.join(cls.env["PG_BINDIR"], "psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1",
             f"host={cls.env['PGSOCKET']} port={cls.env['PGPORT']} dbname=postgres "
             f"user={cls.env['PG_ADMIN_USER']}", "-c", command],
            env={"PATH": "/usr/bin:/bin", "PGPASSWORD": cls.password}, check=True,
            capture_output=True, timeout=60)

    def test_reads_the_server_and_outlives_its_loss(self):
        web = Daemon(self.scratch, "remote")
        try:
            for path, args in (("/api/objects", ["object", "list", "remote"]),
                               ("/api/summary", ["summary", "remote"]),
                               ("/api/changes?limit=0", ["changes", "remote", "--limit", "0"])):
                self.assertEqual(web.request(path)[2], self.scratch.admin("--json", *args))
            self.assertEqual(web.get("/healthz"), (200, "ok\n"))
            names, path = [], "/objects"
            while path:
                status, page = web.get(path)
                self.assertEqual(status, 200)
                names += re.findall(r'<tr class="object-row" data-class="[^"]*" data-name="([^"]*)"',
                                    page)
                path = re.search(r'<a rel="next" id="next-page" href="([^"]*)"', page)
                path = path and path.group(1).replace("&amp;", "&")
            # By class and name, byte by byte: "<b>Host</b>" before "Bulk".
            self.assertEqual(names, [f"web/{i}" for i in range(5)] +
                             [f"b-{i:03d}" for i in range(150)])
            every = json.loads(self.scratch.admin("--json", "object", "list", "remote"))
            for sort, order in SORTS:
                with self.subTest(sort=sort, order=order):
                    rows, path = [], f"/objects?sort={sort}&order={order}"
                    while path:
                        page = web.get(path)[1]
                        rows += [(html.unescape(c), html.unescape(n)) for c, n in re.findall(
                            r'<tr class="object-row" data-class="([^"]*)" data-name="([^"]*)"',
                            page)]
                        path = re.search(r'<a rel="next" id="next-page" href="([^"]*)"', page)
                        path = path and html.unescape(path.group(1))
                    expected = in_order(every, sort, order)
                    self.assertEqual(rows, [(o["class"], o["name"]) for o in expected])
                    listed = web.request(f"/api/objects?sort={sort}&order={order}")[2]
                    self.assertEqual(json.loads(listed), expected)
            status, page = web.get("/")
            self.assertEqual(status, 200)
            self.assertTrue('data-class="&lt;b&gt;Host&lt;/b&gt;"' in page)

            self.sql(f'ALTER DATABASE "{self.database}" ALLOW_CONNECTIONS false')
            self.sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                     f"WHERE datname = '{self.database}'")
            self.assertEqual(web.get("/healthz")[0], 503)
            self.assertTrue("cawv_repository_up 0\n" in web.get("/metrics")[1])
            for path in ("/objects", "/api/objects"):
                self.assertEqual(web.get(path)[0], 503, path)
            # The summary shows the figures read last until a reading
            # after a second finds the repository gone.
            deadline = time.monotonic() + 5
            while web.get("/")[0] != 503:
                self.assertLess(time.monotonic(), deadline, "/ still answers")
                time.sleep(0.1)

            self.sql(f'ALTER DATABASE "{self.database}" ALLOW_CONNECTIONS true')
            self.assertEqual(web.get("/healthz"), (200, "ok\n"))
            self.assertTrue("cawv_repository_up 1\n" in web.get("/metrics")[1])
            for _ in range(8):  # every worker thread's store, reopened
                self.assertEqual(json.loads(web.request("/api/objects")[2])[0]["name"], "web/0")
        finally:
            self.assertEqual(web.stop(), 0)


if __name__ == "__main__":
    if cluster() is None:
        if os.environ.get("CI") == "true":
            sys.exit("no PostgreSQL cluster for this run")
        print("no PostgreSQL cluster for this run: skipped")
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)
