"""cawvweb against a small local repository whose class and object names
are injections: routes, headers, escaping, names with / % and blanks,
paging, filters, the API against cawvadmin --json, /metrics, /healthz,
methods, sizes, the start's refusals and TLS."""

import base64
import html
import html.parser
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_support import SORTS, Daemon, Paths, Scratch, in_order  # noqa: E402

SCRIPT_CLASS = "<script>alert(1)</script>"
QUOTE_CLASS = '"onmouseover=alert(1) x=\\'
# Hostile names: markup, quotes, the path's own characters, a control
# character and bytes that are not UTF-8.
HOSTILE_NAMES = ["a/b %c d", "</td><script>alert(2)</script>", "'\"><img src=x onerror=1>",
                 "tab\there", "100%", "+plus+", "ctl\x01x"]
HOSTS = 230  # Host objects: three pages of 100 on /objects with the rest
UPDATES = 105  # updates of Host/host-000: two pages of its history

SECURITY_HEADERS = {
    "content-security-policy": "default-src 'self'",
    "x-content-type-options": "nosniff",
    "referrer-policy": "no-referrer",
    "x-frame-options": "DENY",
}
ONE_SCRIPT_TAG = '<script src="/static/refresh.js" defer></script>'


def shown(text):
    """A name as the pages' attributes give it back: controls as U+FFFD."""
    return re.sub("[\x00-\x08\x0b-\x1f\x7f-\x9f]", "\ufffd", text)


def csv_field(text):
    return '"' + text.replace('"', '""') + '"'


def object_path(class_name, name, prefix="/objects/"):
    return (prefix + urllib.parse.quote(class_name, safe="") + "/" +
            urllib.parse.quote(name, safe=""))


class PageParser(html.parser.HTMLParser):
    """The elements of a page that the tests look at, attribute values
    decoded as a browser decodes them."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows = []  # the attributes of every <tr> with a class
        self.next_href = None
        self.ids = {}
        self.links = []

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag == "tr" and "class" in attributes:
            self.rows.append(attributes)
        if tag == "a":
            self.links.append(attributes.get("href"))
            if attributes.get("rel") == "next":
                self.next_href = attributes.get("href")
        if "id" in attributes:
            self.ids[attributes["id"]] = attributes


def parse(page):
    parser = PageParser()
    parser.feed(page)
    return parser


def build_repository(scratch):
    scratch.admin("create", "demo", "--ops", "1", "--memory-mib", "1")
    for class_name in (SCRIPT_CLASS, QUOTE_CLASS, "Host", "Empty"):
        scratch.admin("class", "add", "demo", class_name)
    scratch.admin("status", "add", "demo", "Running", "3")
    lines = ["class,name,severity,status_no"]
    for i in range(HOSTS):
        lines.append(f"Host,host-{i:03d},{i % 7},{3 if i % 2 else 0}")
    for class_name in (SCRIPT_CLASS, QUOTE_CLASS):
        for i, name in enumerate(HOSTILE_NAMES):
            lines.append(f"{csv_field(class_name)},{csv_field(name)},{i % 7},3")
    csv = ("\n".join(lines) + "\n").encode()
    # One name of bytes that are not UTF-8.
    csv += b'Host,"bad-\xff\xfe-utf8",5,0\n'
    scratch.admin("object", "import", "demo", scratch.write("objects.csv", csv))
    # History and changes, many over one sign-on.
    scratch.admin("user", "add", "demo", "sender", "--password-stdin", stdin=b"secret\n")
    updates = ["class,name,severity"]
    updates += [f"Host,host-000,{2 + i % 4}" for i in range(UPDATES)]
    updates += [f"{csv_field(SCRIPT_CLASS)},{csv_field('a/b %c d')},6"]
    done = subprocess.run(
        [Paths.cawvsend, "demo", "sender", scratch.write("updates.csv", "\n".join(updates) + "\n"),
         "--password-file", scratch.write("password", "secret\n", 0o600), "--quiet"],
        capture_output=True, env=scratch.env, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"cawvsend: {done.returncode} {done.stderr!r}")


class WebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch()
        build_repository(cls.scratch)
        cls.web = Daemon(cls.scratch, "demo", "--refresh", "7")

    @classmethod
    def tearDownClass(cls):
        code = cls.web.stop()
        cls.scratch.remove()
        assert code == 0, f"cawvweb exited {code} on SIGTERM"

    def admin_json(self, *args):
        return self.scratch.admin("--json", *args)

    def pages(self, path):
        """Every page of a listing, following rel=next, as parsed pages."""
        pages = []
        while path is not None and len(pages) < 20:
            status, page = self.web.get(path)
            self.assertEqual(status, 200, path)
            parsed = parse(page)
            pages.append((page, parsed))
            path = parsed.next_href
        return pages

    def test_routes_status_and_headers(self):
        cases = [
            ("/", 200, "text/html; charset=utf-8"),
            ("/objects", 200, "text/html; charset=utf-8"),
            ("/objects/Host/host-001", 200, "text/html; charset=utf-8"),
            ("/objects/Host/no-such-object", 404, "text/html; charset=utf-8"),
            ("/changes", 200, "text/html; charset=utf-8"),
            ("/api/summary", 200, "application/json"),
            ("/api/objects", 200, "application/json"),
            ("/api/changes", 200, "application/json"),
            ("/api/objects/Host/host-001", 200, "application/json"),
            ("/api/objects/Host/none", 404, "application/json"),
            ("/metrics", 200, "text/plain; version=0.0.4"),
            ("/healthz", 200, "text/plain; charset=utf-8"),
            ("/static/cawvweb.css", 200, "text/css; charset=utf-8"),
            ("/static/refresh.js", 200, "text/javascript; charset=utf-8"),
            ("/static/other.js", 404, "text/html; charset=utf-8"),
            ("/no/such/page", 404, "text/html; charset=utf-8"),
            ("/objects?severity=high", 400, "text/html; charset=utf-8"),
        ]
        for path, status, content_type in cases:
            for method in ("GET", "HEAD"):
                with self.subTest(path=path, method=method):
                    got, headers, body = self.web.request(path, method)
                    self.assertEqual(got, status)
                    names = {k.lower(): v for k, v in headers}
                    self.assertEqual(names.get("content-type"), content_type)
                    for name, value in SECURITY_HEADERS.items():
                        self.assertEqual(names.get(name), value)
                    self.assertFalse([k for k in names if k.startswith("access-control-")])
                    if method == "HEAD":
                        self.assertEqual(body, b"")
        _, headers, _ = self.web.request("/static/cawvweb.css")
        self.assertIn("max-age", dict((k.lower(), v) for k, v in headers)["cache-control"])

    def test_every_page_escapes_the_repository_texts(self):
        paths = ["/", "/changes", "/objects?class=" + urllib.parse.quote(SCRIPT_CLASS),
                 "/objects?name=" + urllib.parse.quote("*script*"),
                 "/objects?class=" + urllib.parse.quote(QUOTE_CLASS),
                 "/objects?severity=" + urllib.parse.quote("<script>alert(3)</script>"),
                 "/objects?class=" + urllib.parse.quote("<script>no such</script>")]
        for class_name in (SCRIPT_CLASS, QUOTE_CLASS):
            paths += [object_path(class_name, name) for name in HOSTILE_NAMES]
        for path in paths:
            with self.subTest(path=path):
                status, _, body = self.web.request(path)
                self.assertIn(status, (200, 400))
                page = body.decode("utf-8")  # valid UTF-8, whatever the names hold
                self.assertEqual(re.findall(r"<script[^>]*>.*?</script>", page),
                                 [ONE_SCRIPT_TAG], path)
                self.assertNotIn("<img", page)
                self.assertNotIn("\x01", page)
                self.assertNotRegex(page, r"<[^>]*\sonmouseover=")
        # Attribute values come back as the names they are.
        rows = parse(self.web.get("/objects?class=" + urllib.parse.quote(QUOTE_CLASS))[1]).rows
        self.assertEqual(sorted(r["data-name"] for r in rows),
                         sorted(n.replace("\x01", "\ufffd") for n in HOSTILE_NAMES))
        self.assertTrue(all(r["data-class"] == QUOTE_CLASS for r in rows))

    def test_names_with_slash_percent_and_blanks(self):
        _, page = self.web.get("/objects?class=" + urllib.parse.quote(SCRIPT_CLASS))
        links = [href for href in parse(page).links if href.startswith("/objects/")]
        self.assertIn("/objects/%3Cscript%3Ealert%281%29%3C%2Fscript%3E/a%2Fb%20%25c%20d", links)
        for name in ("a/b %c d", "100%", "+plus+", "tab\there"):
            with self.subTest(name=name):
                status, page = self.web.get(object_path(SCRIPT_CLASS, name))
                self.assertEqual(status, 200)
                self.assertTrue(f"<dt>Name</dt><dd>{html_escape(name)}</dd>" in page)
                api = self.web.request(object_path(SCRIPT_CLASS, name, "/api/objects/"))[2]
                self.assertEqual(api, self.admin_json("object", "show", "demo", SCRIPT_CLASS, name))
        # A raw "/" splits; "%2F" does not.
        self.assertEqual(self.web.get("/objects/" + urllib.parse.quote(SCRIPT_CLASS, safe="") +
                                      "/a/b%20%25c%20d")[0], 404)
        self.assertEqual(self.web.get("/objects/Host/bad%zz")[0], 400)

    def test_paging_sees_every_object_once(self):
        every = json.loads(self.admin_json("object", "list", "demo"))
        for sort, order in SORTS:
            query = f"?sort={sort}&order={order}"
            with self.subTest(query=query):
                pages = self.pages("/objects" + query)
                self.assertEqual(len(pages), 3)
                seen = []
                for page, parsed in pages:
                    rows = [(r["data-class"], r["data-name"]) for r in parsed.rows]
                    self.assertLessEqual(len(rows), 100)
                    self.assertTrue(f">{len(rows)} objects on this page</p>" in page)
                    seen += rows
                # The pages join up to the listing in the store's order,
                # as the API gives it whole.
                self.assertEqual(seen, [(o["class"], shown(o["name"]))
                                        for o in in_order(every, sort, order)])
                listed = json.loads(self.web.request("/api/objects" + query)[2])
                self.assertEqual(listed, in_order(every, sort, order))
        # Unasked, cawvadmin's order: by class and name.
        first = parse(self.web.get("/objects")[1]).rows
        self.assertEqual([(r["data-class"], r["data-name"]) for r in first],
                         [(o["class"], shown(o["name"])) for o in every[:100]])
        self.assertIsNone(self.pages("/objects?class=Host&severity=5")[-1][1].next_href)

    def test_filters_equal_cawvadmin(self):
        cases = [
            ("class=Host&severity=5", ["--class", "Host", "--severity", "5"]),
            ("severity=2&severity=6", ["--severity", "2", "--severity", "6"]),
            ("status=Running&class=Host", ["--status-text", "Running", "--class", "Host"]),
            ("name=host-0%5B0-2%5D%2A", ["--name", "host-0[0-2]*"]),
            ("since=2000-01-01T00:00:00Z", ["--updated-since", "2000-01-01T00:00:00Z"]),
            ("since=1d", ["--updated-since", "1d"]),
            ("class=Empty", ["--class", "Empty"]),
            ("class=&severity=", []),
        ]
        for query, args in cases:
            with self.subTest(query=query):
                status, _, body = self.web.request("/api/objects?" + query)
                self.assertEqual(status, 200)
                self.assertEqual(body, self.admin_json("object", "list", "demo", *args))
                rows = []
                for _, parsed in self.pages("/objects?" + query):
                    rows += [(r["data-class"], r["data-name"]) for r in parsed.rows]
                listed = json.loads(body)
                self.assertEqual(len(rows), len(listed))

    def test_invalid_filters_say_why(self):
        cases = [
            ("severity=%3Cb%3Ehigh%3C%2Fb%3E", "severity must be a whole number"),
            ("sort=size", "sort must be name, severity or updated"),
            ("order=up", "order must be asc or desc"),
            ("since=yesterday", "since must be a time"),
            ("class=No%20such", "No such"),
            ("status=Unknown", "Unknown"),
            ("class=Host&class=Host", "given more than once"),
            ("after=bm90LWEtdG9rZW4", "after is not a page of this listing"),
            ("after=%21%21", "after is not a page of this listing"),
        ]
        for query, reason in cases:
            for prefix in ("/objects?", "/api/objects?"):
                with self.subTest(query=query, prefix=prefix):
                    status, body = self.web.get(prefix + query)
                    self.assertEqual(status, 400)
                    self.assertTrue(reason in body, body[-300:])
                    if prefix == "/objects?":
                        self.assertFalse("<b>" in body)
        # A token of one order is no page of another.
        first = parse(self.web.get("/objects?sort=severity")[1]).next_href
        token = urllib.parse.parse_qs(urllib.parse.urlsplit(first).query)["after"][0]
        self.assertEqual(self.web.get("/objects?sort=updated&after=" + token)[0], 400)
        self.assertEqual(self.web.get("/changes?after=" + token)[0], 400)
        # A key whose sort value is not of its order.
        forged = base64.urlsafe_b64encode(b"o8:severity3:asc4:high4:Host3:h-1").rstrip(b"=")
        self.assertEqual(self.web.get("/objects?sort=severity&after=" + forged.decode())[0], 400)

    def test_api_documents_equal_cawvadmin(self):
        cases = [
            ("/api/summary", ["summary", "demo"]),
            ("/api/summary?class=Host", ["summary", "demo", "--class", "Host"]),
            ("/api/objects", ["object", "list", "demo"]),
            ("/api/changes", ["changes", "demo"]),
            ("/api/changes?limit=0", ["changes", "demo", "--limit", "0"]),
            ("/api/changes?limit=3&class=Host", ["changes", "demo", "--limit", "3", "--class",
                                                 "Host"]),
            ("/api/changes?since=2000-01-01", ["changes", "demo", "--since", "2000-01-01"]),
            ("/api/objects/Host/host-000", ["object", "show", "demo", "Host", "host-000"]),
            ("/api/objects/Host/host-000/history", ["object", "history", "demo", "Host",
                                                    "host-000"]),
            ("/api/objects/Host/host-001/history", ["object", "history", "demo", "Host",
                                                    "host-001"]),
        ]
        for path, args in cases:
            with self.subTest(path=path):
                status, _, body = self.web.request(path)
                self.assertEqual(status, 200)
                self.assertEqual(body, self.admin_json(*args))

    def test_history_and_changes_page_newest_first(self):
        history = json.loads(self.admin_json("object", "history", "demo", "Host", "host-000"))
        pages = self.pages("/objects/Host/host-000")
        self.assertEqual(len(pages), 2)
        counts = [page.count('<tr class="history-row">') for page, _ in pages]
        self.assertEqual(counts, [100, len(history) - 100])
        changes = json.loads(self.admin_json("changes", "demo", "--limit", "0"))
        pages = self.pages("/changes")
        rows = [(r["data-class"], r["data-name"]) for _, parsed in pages for r in parsed.rows]
        self.assertEqual(len(pages), 2)
        self.assertEqual(rows, [(c["class"], c["name"]) for c in changes])
        # The newest change, in the words of cawvadmin changes.
        self.assertTrue("<td>0 (Normal Green) -&gt; 6 (Down Black)</td><td>3 (Running) -&gt; "
                        "3 (Running)</td></tr>" in pages[0][0])

    def test_summary_worst_first_with_words(self):
        status, page = self.web.get("/")
        self.assertEqual(status, 200)
        parsed = parse(page)
        self.assertEqual(parsed.ids["summary"].get("id"), "summary")
        self.assertRegex(page, r'<body data-refresh="7">')
        self.assertTrue("<noscript>" in page)
        classes = [r["data-class"] for r in parsed.rows]
        # Host has 32 objects at 6, the script class 2, the quote class 1,
        # the empty class none.
        self.assertEqual(classes, ["Host", SCRIPT_CLASS, QUOTE_CLASS, "Empty"])
        self.assertTrue('<span class="count sev-6" data-severity="6" data-count="32">'
                        '32 Down Black</span>' in page)
        last = json.loads(self.admin_json("changes", "demo", "--limit", "1"))[0]["at"]
        self.assertTrue(f'<time id="last-change" datetime="{last}">{last}</time>' in page)

    def test_metrics_parse_and_match_the_repository(self):
        self.web.get("/objects/" + urllib.parse.quote("never/a/route"))
        status, text = self.web.get("/metrics")
        self.assertEqual(status, 200)
        sample = re.compile(r'^([a-z_]+)(\{([a-z_]+="(\\.|[^"\\])*",?)*\})? (\S+)$')
        samples = {}
        for line in text.splitlines():
            if line.startswith("# HELP ") or line.startswith("# TYPE "):
                continue
            match = sample.match(line)
            self.assertIsNotNone(match, line)
            samples[line.rsplit(" ", 1)[0]] = float(line.rsplit(" ", 1)[1])
        summary = json.loads(self.admin_json("summary", "demo"))
        objects = {k: v for k, v in samples.items() if k.startswith("cawv_objects{")}
        expected = {}
        for entry in summary["classes"]:
            label = entry["class"].replace("\\", "\\\\").replace('"', '\\"')
            for count in entry["severities"]:
                expected[f'cawv_objects{{class="{label}",severity="{count["severity"]}"}}'] = \
                    count["objects"]
        self.assertEqual(objects, expected)
        info = json.loads(self.admin_json("info", "demo"))
        self.assertEqual(samples["cawv_history_rows"], info["history_rows"])
        self.assertEqual(samples["cawv_repository_up"], 1)
        self.assertGreater(samples["cawv_last_change_timestamp_seconds"], 1.7e9)
        routes = {re.search(r'route="([^"]*)"', k).group(1) for k in samples if "route=" in k}
        self.assertLessEqual(routes, {"/", "/objects", "/objects/:object", "/changes",
                                      "/api/summary", "/api/objects", "/api/objects/:object",
                                      "/api/changes", "/metrics", "/healthz", "/static",
                                      "other"})
        self.assertIn('cawv_http_requests_total{route="other",code="404"}', samples)
        self.assertIn('cawv_http_request_duration_seconds_bucket{route="other",le="+Inf"}',
                      samples)

    def test_methods_bodies_and_sizes(self):
        for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS"):
            with self.subTest(method=method):
                status, headers, _ = self.web.request("/", method)
                self.assertEqual(status, 405)
                self.assertIn(("Allow", "GET, HEAD"), headers)
        status, _, _ = self.web.request("/", "GET", body=b"x=1")
        self.assertEqual(status, 413)
        status, headers, _ = self.web.request("/objects?name=" + "a" * 9000)
        self.assertEqual(status, 414)
        self.assertIn(("X-Frame-Options", "DENY"), headers)
        self.assertEqual(self.web.request("/objects?name=" + "a" * 7000)[0], 200)


def html_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&#39;"))


class ReadOnlyFileTest(unittest.TestCase):
    """A repository file cawvweb may only read, in a directory it may not
    write, with more rows than one part of a streamed array: every read
    sees the file as it stands, and nothing appears beside it."""

    OBJECTS = 1100  # three parts of /api/objects
    UPDATES = 600  # two parts of a history and of the changes

    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch()
        s = cls.scratch
        s.admin("create", "ro", "--ops", "1", "--memory-mib", "1")
        # Three classes alike: every severity in each, ties across them.
        lines = ["class,name,severity,status_no"]
        lines += [f"{'ABC'[i % 3]},n{i:04d},{i % 7},0" for i in range(cls.OBJECTS)]
        lines.append("C,gone,1,0")
        s.admin("object", "import", "ro", s.write("ro.csv", "\n".join(lines) + "\n"),
                "--create-classes")
        s.admin("user", "add", "ro", "sender", "--password-stdin", stdin=b"secret\n")
        updates = ["class,name,severity"]
        updates += [f"A,n0000,{i % 7}" for i in range(cls.UPDATES)]
        updates += [f"{'ABC'[i % 3]},n{i:04d},{(i + 1) % 7}" for i in range(0, 60, 7)]
        updates += ["C,gone,2", "C,gone,3"]
        done = subprocess.run(
            [Paths.cawvsend, "ro", "sender", s.write("ro-updates.csv", "\n".join(updates) + "\n"),
             "--password-file", s.write("ro-password", "secret\n", 0o600), "--quiet"],
            capture_output=True, env=s.env, timeout=60)
        assert done.returncode == 0, done.stderr
        s.admin("object", "remove", "ro", "C", "gone")
        cls.file = os.path.join(s.home, "ro.db")
        cls.read_only()
        cls.web = Daemon(s, "ro")

    @classmethod
    def tearDownClass(cls):
        code = cls.web.stop()
        cls.writable()
        cls.scratch.remove()
        assert code == 0, f"cawvweb exited {code} on SIGTERM"

    @classmethod
    def read_only(cls):
        os.chmod(cls.file, 0o444)
        os.chmod(cls.scratch.home, 0o555)

    @classmethod
    def writable(cls):
        os.chmod(cls.scratch.home, 0o700)
        os.chmod(cls.file, 0o644)

    def assert_nothing_beside(self):
        # As root cawvweb could write here: only reading the file as it
        # stands leaves nothing of the engine's.
        self.assertEqual(sorted(os.listdir(self.scratch.home)), ["ro.db"])

    def admin_json(self, *args):
        return self.scratch.admin("--json", *args)

    def test_api_streams_equal_cawvadmin_in_every_order(self):
        every = json.loads(self.admin_json("object", "list", "ro"))
        self.assertEqual(self.web.request("/api/objects")[2],
                         self.admin_json("object", "list", "ro"))
        for sort, order in SORTS:
            with self.subTest(sort=sort, order=order):
                status, _, body = self.web.request(f"/api/objects?sort={sort}&order={order}")
                self.assertEqual(status, 200)
                self.assertEqual(json.loads(body), in_order(every, sort, order))
        cases = [
            ("/api/objects/A/n0000/history", ["object", "history", "ro", "A", "n0000"]),
            ("/api/changes?limit=0", ["changes", "ro", "--limit", "0"]),
            ("/api/changes?limit=550", ["changes", "ro", "--limit", "550"]),
            ("/api/changes?limit=0&class=C", ["changes", "ro", "--limit", "0", "--class", "C"]),
        ]
        for path, args in cases:
            with self.subTest(path=path):
                self.assertEqual(self.web.request(path)[2], self.admin_json(*args))
        self.assert_nothing_beside()

    def test_pages_follow_the_keys(self):
        # Plain names here: the rows and the next link found by pattern, far
        # cheaper than parsing some fifteen pages.
        def every_page(path):
            while path is not None:
                status, page = self.web.get(path)
                self.assertEqual(status, 200, path)
                yield page
                link = re.search(r'<a rel="next" id="next-page" href="([^"]*)"', page)
                path = html.unescape(link.group(1)) if link else None

        changes = json.loads(self.admin_json("changes", "ro", "--limit", "0"))
        rows = []
        for page in every_page("/changes"):
            rows += re.findall(r'<tr class="change-row" data-class="([^"]*)" data-name="([^"]*)"',
                               page)
        # The removed object's changes among them, in their place.
        self.assertIn(("C", "gone"), rows)
        self.assertEqual(rows, [(c["class"], c["name"]) for c in changes])
        history = json.loads(self.admin_json("object", "history", "ro", "A", "n0000"))
        shown_rows = sum(page.count('<tr class="history-row">')
                         for page in every_page("/objects/A/n0000"))
        self.assertEqual(shown_rows, len(history))

    def test_a_change_shows_on_the_next_request(self):
        path = "/api/objects/B/n0001"
        before = json.loads(self.web.request(path)[2])
        self.assert_nothing_beside()
        severity = (before["severity"] + 3) % 7
        self.writable()
        try:
            self.scratch.admin("object", "set", "ro", "B", "n0001", "--severity", str(severity))
        finally:
            self.read_only()
        self.assert_nothing_beside()
        for _ in range(5):  # whichever worker thread answers
            self.assertEqual(json.loads(self.web.request(path)[2])["severity"], severity)
            rows = parse(self.web.get("/objects?class=B&severity=" + str(severity))[1]).rows
            self.assertIn("n0001", [r["data-name"] for r in rows])
        self.assert_nothing_beside()


class StartTest(unittest.TestCase):
    """The start's refusals, health when the repository goes, TLS."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch()
        cls.scratch.admin("create", "small", "--ops", "1", "--memory-mib", "1")
        cls.scratch.admin("class", "add", "small", "Host")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.remove()

    def run_web(self, *args):
        done = subprocess.run([Paths.cawvweb, *args], capture_output=True, env=self.scratch.env,
                              timeout=30)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def test_refused_starts(self):
        cases = [
            (["missing"], 1, "missing"),
            (["small", "--listen", "0.0.0.0:0"], 2,
             "cawvweb: refusing to listen on 0.0.0.0:0, which is not a loopback address, "
             "without --tls-cert and --tls-key\n"),
            (["small", "--listen", "[::]:0"], 2, "not a loopback address"),
            (["small", "--listen", "localhost:0"], 2, "not an IPv4 address"),
            (["small", "--listen", "127.0.0.1:70000"], 2, "port must be a number"),
            (["small", "--tls-cert", "/nonexistent"], 2, "--tls-key"),
            (["small", "--refresh", "0"], 2, "refresh"),
            (["small", "--tls-cert", "/nonexistent", "--tls-key", "/nonexistent"], 1,
             "cannot read /nonexistent"),
            (["../etc", "--listen", "127.0.0.1:0"], 1, "name"),
            ([], 2, "REPO"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                got, out, err = self.run_web(*args)
                self.assertEqual(got, code)
                self.assertEqual(out, "")
                self.assertIn(message, err)

    def test_health_follows_the_repository(self):
        web = Daemon(self.scratch, "small")
        try:
            self.assertEqual(web.get("/healthz"), (200, "ok\n"))
            path = os.path.join(self.scratch.home, "small.db")
            os.rename(path, path + ".away")
            self.assertEqual(web.get("/healthz")[0], 503)
            self.assertTrue("cawv_repository_up 0\n" in web.get("/metrics")[1])
            os.rename(path + ".away", path)
            self.assertEqual(web.get("/healthz"), (200, "ok\n"))
            self.assertTrue("cawv_repository_up 1\n" in web.get("/metrics")[1])
        finally:
            self.assertEqual(web.stop(), 0)

    def test_ipv6_loopback_and_sigint(self):
        try:
            with socket.socket(socket.AF_INET6) as probe:
                probe.bind(("::1", 0))
        except OSError:
            self.skipTest("no IPv6 loopback here")
        process = subprocess.Popen([Paths.cawvweb, "small", "--listen", "[::1]:0"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=self.scratch.env)
        try:
            line = process.stdout.readline().decode()
            match = re.match(r"^cawvweb: listening on http://\[::1\]:(\d+)/\n$", line)
            self.assertIsNotNone(match, line)
            connection = http.client.HTTPConnection("::1", int(match.group(1)), timeout=10)
            connection.request("GET", "/healthz")
            self.assertEqual(connection.getresponse().status, 200)
            connection.close()
        finally:
            process.send_signal(signal.SIGINT)
            self.assertEqual(process.wait(timeout=10), 0)
            process.stdout.close()
            process.stderr.close()

    def test_tls_files_refused(self):
        junk = self.scratch.write("junk.pem", "not a certificate\n")
        self.assertEqual(
            self.run_web("small", "--listen", "127.0.0.1:0", "--tls-cert", junk, "--tls-key", junk),
            (1, "", "cawvweb: 127.0.0.1:0: cannot serve HTTPS: the certificate or the key was "
                    "refused (both PEM, the key the certificate's own)\n"))

    def test_tls(self):
        cert = os.path.join(self.scratch.dir, "cert.pem")
        key = os.path.join(self.scratch.dir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True,
                       timeout=30)
        web = Daemon(self.scratch, "small", "--tls-cert", cert, "--tls-key", key, tls_ca=cert)
        try:
            self.assertEqual(web.scheme, "https")
            status, headers, body = web.request("/")
            self.assertEqual(status, 200)
            self.assertIn(("Content-Security-Policy", "default-src 'self'"), headers)
            self.assertTrue(b'data-class="Host"' in body)
        finally:
            self.assertEqual(web.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
