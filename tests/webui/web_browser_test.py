"""cawvweb's pages in a real browser (headless Chromium through Selenium),
on a repository whose class, object and status names are script and markup
injections: no alert opens, the console stays clean (a refused inline
script or style shows there), the title stays, nothing the injections
would make appears; the counts, filters and paging give what cawvadmin
gives; / reloads itself; without JavaScript the pages still render.

One browser for the whole run, since starting it costs more than the rest.
With CAWV_SCREENSHOT=FILE it saves a picture of / on a tidy repository.
"""

import json
import os
import re
import sys
import time
import urllib.error
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_fixture  # noqa: E402

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    web_fixture.skip_without(missing="python3-selenium")
web_fixture.skip_without("/usr/bin/chromium", "/usr/bin/chromedriver")

PAGE_ROWS = 100
SEVERITY_NAMES = {0: "Normal Green", 1: "No color change", 2: "Warning Yellow",
                  3: "Minor Yellow", 4: "Major Yellow", 5: "Critical Red", 6: "Down Black"}
SCREENSHOT_SIZE = (1200, 800)

# What a page may never hold, whatever the repository's names: elements
# the injections would make, handlers, javascript: links, scripts but ours,
# anything loaded but the stylesheet and the script (and the icon that
# the browser asks for by itself).
PAGE_CHECK = """
const found = [];
for (const e of document.querySelectorAll('*')) {
  for (const a of e.attributes) {
    if (a.name.toLowerCase().startsWith('on')) found.push(e.tagName + '[' + a.name + ']');
  }
}
for (const e of document.querySelectorAll('img[src="x"], #owned')) found.push(e.outerHTML);
for (const a of document.querySelectorAll('a[href]')) {
  if (a.href.toLowerCase().startsWith('javascript:')) found.push('link ' + a.outerHTML);
}
for (const s of document.scripts) {
  if (new URL(s.src || 'inline:', location.href).pathname !== '/static/refresh.js') {
    found.push('script ' + (s.src || s.textContent));
  }
}
if (document.scripts.length > 1) found.push(document.scripts.length + ' scripts');
for (const r of performance.getEntriesByType('resource')) {
  const u = new URL(r.name);
  if (u.origin !== location.origin ||
      !['/static/cawvweb.css', '/static/refresh.js', '/favicon.ico'].includes(u.pathname)) {
    found.push('loaded ' + r.name);
  }
}
const h1 = document.querySelector('h1');
return {found: found, title: document.title, h1: h1 ? h1.textContent : null,
        nav: Array.from(document.querySelectorAll('nav a[href]'), a => new URL(a.href).pathname)};
"""


class BrowserTest:
    def __init__(self, web, scratch):
        self.web = web
        self.scratch = scratch
        self.titles = {}
        options = webdriver.ChromeOptions()
        for argument in [
                "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--user-data-dir=" + os.path.join(scratch.dir, "chromium"),
                "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-default-apps", "--no-proxy-server",
                "--window-size=%d,%d" % SCREENSHOT_SIZE,
                # Any name but 127.0.0.1 resolves nowhere.
                "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"]:
            options.add_argument(argument)
        options.binary_location = "/usr/bin/chromium"
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        # An alert stays open, so that the check after each page sees it.
        options.set_capability("unhandledPromptBehavior", "ignore")
        self.driver = webdriver.Chrome(
            options=options,
            service=Service("/usr/bin/chromedriver",
                            log_path=os.path.join(scratch.dir, "chromedriver.log")))
        self.driver.set_page_load_timeout(20)

    def quit(self):
        self.driver.quit()

    def open(self, path_or_url):
        url = path_or_url if path_or_url.startswith("http") else self.web.url + path_or_url
        self.driver.get(url)
        self.check_clean(url)

    def check_clean(self, where):
        try:
            alert = self.driver.switch_to.alert
            raise AssertionError("%s: an alert opened: %r" % (where, alert.text))
        except NoAlertPresentException:
            pass
        bad = self.console_faults()
        assert not bad, "%s: console: %s" % (where, json.dumps(bad, indent=1))
        page = self.driver.execute_script(PAGE_CHECK)
        assert not page["found"], "%s: the page holds %s" % (where, page["found"])
        title = page["title"]
        assert title != "owned", "%s: a script set the title" % where
        path = urllib.parse.urlsplit(where).path
        self.titles.setdefault(path, title)
        assert self.titles[path] == title, "%s: title %r, before %r" % (where, title,
                                                                        self.titles[path])
        assert page["h1"] == self.repo, "%s: h1 %r" % (where, page["h1"])
        nav = set(page["nav"])
        assert {"/", "/objects", "/changes"} <= nav, "%s: nav %s" % (where, nav)

    def console_faults(self):
        """The console's warnings and errors since the last call, but for
        the icon the browser asks for by itself, which no page names."""
        return [entry for entry in self.driver.get_log("browser")
                if entry["level"] in ("SEVERE", "WARNING")
                and urllib.parse.urlsplit(entry["message"].split(" ")[0]).path != "/favicon.ico"]

    def attr(self, element, name):
        return element.get_attribute(name)

    # ------------------------------------------------------------ pages
    def summary_counts(self):
        """{class: {severity: count}} in the order of the rows of /."""
        rows = []
        for name, spans in self.driver.execute_script(
                "return Array.from(document.querySelectorAll('#summary tr.class-row'), r =>"
                " [r.dataset.class, Array.from(r.querySelectorAll('span.count'), s =>"
                " [Number(s.dataset.severity), Number(s.dataset.count), s.textContent,"
                " Array.from(s.classList)])]);"):
            counts = {}
            for severity, count, text, classes in spans:
                counts[severity] = count
                shown = SEVERITY_NAMES.get(severity, "severity %d" % severity)
                assert " ".join(text.split()) == "%d %s" % (count, shown), text
                assert "sev-%d" % severity in classes, classes
            rows.append((name, counts))
        return rows

    def expected_summary(self):
        document = self.scratch.admin_json("summary", self.repo)
        expected = {c["class"]: {s["severity"]: s["objects"] for s in c["severities"]}
                    for c in document["classes"]}
        # Worst first: more objects at a higher severity, then by name.
        def rank(item):
            return tuple(-item[1].get(s, 0) for s in range(6, -1, -1)), item[0]
        return sorted(expected.items(), key=rank)

    def check_summary(self):
        self.open("/")
        got = self.summary_counts()
        expected = self.expected_summary()
        assert got == expected, "/ shows %s\ncawvadmin summary: %s" % (got, expected)
        for name, links, bars in self.driver.execute_script(
                "return Array.from(document.querySelectorAll('#summary tr.class-row'), r =>"
                " [r.dataset.class, Array.from(r.querySelectorAll('a[href]'), a => a.href),"
                " r.querySelectorAll('.bar').length]);"):
            query = [urllib.parse.parse_qs(urllib.parse.urlsplit(h).query) for h in links
                     if urllib.parse.urlsplit(h).path == "/objects"]
            assert {"class": [name]} in query, "%r links to %s" % (name, links)
            assert bars, "%r: no bar" % name
        last = self.driver.find_element(By.ID, "last-change")
        newest = self.scratch.admin_json("changes", self.repo, "--limit", "1")
        assert self.attr(last, "datetime") == newest[0]["at"], self.attr(last, "datetime")
        assert self.attr(self.driver.find_element(By.TAG_NAME, "body"), "data-refresh") == "3600"

    def object_rows(self, query):
        """Every row of /objects?QUERY, following #next-page; and the
        number of rows of each page."""
        url = "/objects?" + urllib.parse.urlencode(query) if query else "/objects"
        rows, pages = [], []
        while url:
            self.open(url)
            page, count = self.driver.execute_script(
                "return [Array.from(document.querySelectorAll('#objects tr.object-row'),"
                " r => [r.dataset.class, r.dataset.name, Number(r.dataset.severity)]),"
                " document.getElementById('object-count').textContent];")
            page = [tuple(r) for r in page]
            assert str(len(page)) in re.findall(r"\d+", count), "%s: %r for %d rows" % (
                url, count, len(page))
            rows += page
            pages.append(len(page))
            url = self.driver.execute_script(
                "const a = document.querySelector('a#next-page[rel=next]');"
                " return a ? a.href : null;")
            assert len(pages) < 20, "paging does not end"
        return rows, pages

    def check_filters(self):
        cases = [
            ({}, []),
            ({"class": web_fixture.INJECT_CLASS}, ["--class", web_fixture.INJECT_CLASS]),
            ({"class": web_fixture.HOSTILE_CLASSES[0]}, ["--class", web_fixture.HOSTILE_CLASSES[0]]),
            ({"severity": "5"}, ["--severity", "5"]),
            ({"class": web_fixture.BULK_CLASS, "name": "obj1?[05]"},
             ["--class", web_fixture.BULK_CLASS, "--name", "obj1?[05]"]),
            ({"name": "*<*"}, ["--name", "*<*"]),
            ({"status": web_fixture.HOSTILE_STATUS_TEXTS[1][0]},
             ["--status-text", web_fixture.HOSTILE_STATUS_TEXTS[1][0]]),
            # Only the objects changed after the import were ever updated.
            ({"since": "2000-01-01T00:00:00Z"}, ["--updated-since", "2000-01-01T00:00:00Z"]),
            ({"since": "2999-01-01T00:00:00Z", "class": web_fixture.INJECT_CLASS},
             ["--updated-since", "2999-01-01T00:00:00Z", "--class", web_fixture.INJECT_CLASS]),
            ({"class": web_fixture.INJECT_CLASS, "severity": "0",
              "status": web_fixture.HOSTILE_STATUS_TEXTS[2][0]},
             ["--class", web_fixture.INJECT_CLASS, "--severity", "0", "--status-text",
              web_fixture.HOSTILE_STATUS_TEXTS[2][0]]),
        ]
        for query, options in cases:
            got, _ = self.object_rows(query)
            listed = self.scratch.admin_json("object", "list", self.repo, *options)
            expected = [(o["class"], o["name"], o["severity"]) for o in listed]
            # A case that lists nothing proves little: only the future one may.
            assert expected or query.get("since", "").startswith("2999"), query
            assert sorted(got) == sorted(expected), "%s: the page shows %s\ncawvadmin: %s" % (
                query, got, expected)
            assert len(set(got)) == len(got), "%s: a row twice" % query

    def check_paging(self):
        got, pages = self.object_rows({"class": web_fixture.BULK_CLASS})
        names = [name for _, name, _ in got]
        total = web_fixture.BULK_OBJECTS
        assert pages == [PAGE_ROWS, PAGE_ROWS, total - 2 * PAGE_ROWS], pages
        assert sorted(names) == ["obj%03d" % i for i in range(total)], names

    def check_object_pages(self):
        self.open("/objects?" + urllib.parse.urlencode({"class": web_fixture.INJECT_CLASS}))
        links = dict(self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#objects tr.object-row'),"
            " r => [r.dataset.name, Array.from(r.querySelectorAll('a[href]'), a => a.href)]);"))
        assert sorted(links) == sorted(web_fixture.HOSTILE_NAMES), sorted(links)
        for name, hrefs in links.items():
            target = [h for h in hrefs if urllib.parse.urlsplit(h).path.startswith("/objects/")]
            assert len(target) == 1, "%r: links %s" % (name, hrefs)
            parts = urllib.parse.urlsplit(target[0]).path.split("/")
            assert len(parts) == 4, "%r: %s is not /objects/CLASS/NAME" % (name, target[0])
            assert [urllib.parse.unquote(p) for p in parts[2:]] == [web_fixture.INJECT_CLASS, name]
            assert not urllib.parse.urlsplit(target[0]).query, target[0]
            assert not urllib.parse.urlsplit(target[0]).fragment, target[0]
            self.open(target[0])
            shown, history = self.driver.execute_script(
                "return [Array.from(document.querySelectorAll('dl#object dd'), d => d.textContent),"
                " document.querySelectorAll('table#history').length];")
            assert name in shown, "%r: the object page shows %s" % (name, shown)
            assert history == 1, "%r: no history table" % name

    def check_changes(self):
        self.open("/changes")
        got = [tuple(r) for r in self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#changes tr.change-row'),"
            " r => [r.dataset.class, r.dataset.name]);")]
        listed = self.scratch.admin_json("changes", self.repo, "--limit", "0")
        expected = [(c["class"], c["name"]) for c in listed][:PAGE_ROWS]
        assert got == expected, "/changes shows %s\ncawvadmin changes: %s" % (got, expected)

    def check_sorted(self):
        """sort and order: the same rows, in the order asked for."""
        for order in ["desc", "asc"]:
            got, _ = self.object_rows({"class": web_fixture.INJECT_CLASS, "sort": "severity",
                                       "order": order})
            severities = [severity for _, _, severity in got]
            assert severities == sorted(severities, reverse=order == "desc"), (order, severities)
            assert sorted(name for _, name, _ in got) == sorted(web_fixture.HOSTILE_NAMES)
        got, _ = self.object_rows({"class": web_fixture.BULK_CLASS, "sort": "name",
                                   "order": "desc"})
        names = [name for _, name, _ in got]
        assert names == sorted(names, reverse=True) and len(names) == web_fixture.BULK_OBJECTS

    def status_of(self, path):
        try:
            with web_fixture.OPENER.open(self.web.url + path, timeout=10) as answer:
                return answer.status, answer.headers
        except urllib.error.HTTPError as e:
            return e.code, e.headers

    def check_refused(self):
        """Bad filters: 400, and the page says why without running it; an
        unknown object: 404. The policy that makes a browser refuse inline
        script comes with every answer."""
        code, headers = self.status_of("/")
        assert code == 200 and headers["Content-Security-Policy"] == "default-src 'self'", headers
        path = "/objects/%s/no%%20such" % web_fixture.INJECT_CLASS
        code, headers = self.status_of(path)
        assert code == 404, "%s: %d" % (path, code)
        assert headers["Content-Security-Policy"] == "default-src 'self'", headers
        for query in [{"severity": "<script>alert(6)</script>"}, {"sort": "\"><img src=x>"}]:
            url = self.web.url + "/objects?" + urllib.parse.urlencode(query)
            code, _ = self.status_of(url[len(self.web.url):])
            assert code == 400, "%s: %d" % (url, code)
            self.driver.get(url)
            # The browser reports the 400 itself; only that may be logged.
            logged = [e for e in self.console_faults() if "status of 400" not in e["message"]]
            assert not logged, logged
            self.check_clean_page(url)

    def check_clean_page(self, where):
        self.driver.get_log("browser")
        found = self.driver.execute_script(PAGE_CHECK)["found"]
        assert not found, "%s: the page holds %s" % (where, found)
        try:
            self.driver.switch_to.alert
            raise AssertionError("%s: an alert opened" % where)
        except NoAlertPresentException:
            pass

    def check_refresh(self):
        # A server of its own: pages that reload every 2 s would change
        # under the other checks.
        quick = web_fixture.Web(self.scratch, self.repo, "--refresh", "2")
        try:
            self.reloads_by_itself(quick.url)
        finally:
            assert quick.stop() == 0

    def reloads_by_itself(self, url):
        self.open(url + "/")
        assert self.attr(self.driver.find_element(By.TAG_NAME, "body"), "data-refresh") == "2"
        self.driver.execute_script("window.cawvMark = 1;")
        before = dict(self.summary_counts())["Level6"]
        self.scratch.admin("object", "set", self.repo, "Level6", "only", "--severity", "3")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            time.sleep(0.25)
            try:
                now = dict(self.summary_counts())["Level6"]
            except Exception:  # the page is being replaced
                continue
            if now != before:
                break
        assert now == {3: 1}, "Level6 still shows %s" % now
        assert self.driver.execute_script("return window.cawvMark === undefined;"), "no reload"
        self.check_clean(url + "/ after reloading")

    def check_without_script(self):
        self.driver.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})
        try:
            for path in ["/", "/objects?class=" + urllib.parse.quote(web_fixture.BULK_CLASS),
                         "/changes"]:
                self.driver.get(self.web.url + path)
                notes = [n.get_attribute("textContent")
                         for n in self.driver.find_elements(By.TAG_NAME, "noscript")]
                assert any("reload" in n.lower() for n in notes), \
                    "%s: no note that says to reload (%s)" % (path, notes)
            self.driver.get(self.web.url + "/")
            assert self.summary_counts() == self.expected_summary()
        finally:
            self.driver.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": False})
        self.driver.get_log("browser")


def screenshot(path):
    scratch = web_fixture.Scratch("cawv-web-shot.")
    repo = web_fixture.make_tidy(scratch)
    web = web_fixture.Web(scratch, repo, "--refresh", "3600")
    test = BrowserTest(web, scratch)
    try:
        test.repo = repo
        test.driver.set_window_size(*SCREENSHOT_SIZE)
        test.open("/")
        test.driver.save_screenshot(path)
    finally:
        test.quit()
        web.stop()
    scratch.remove()
    print("saved %s" % path)


def main():
    if os.environ.get("CAWV_SCREENSHOT"):
        screenshot(os.environ["CAWV_SCREENSHOT"])
        return 0
    started = time.monotonic()
    scratch = web_fixture.Scratch("cawv-web-browser.")
    repo = web_fixture.make_hostile(scratch)
    web = web_fixture.Web(scratch, repo, "--refresh", "3600")
    test = None
    passed = False
    try:
        test = BrowserTest(web, scratch)
        test.repo = repo
        for check in [test.check_summary, test.check_filters, test.check_sorted, test.check_paging,
                      test.check_object_pages, test.check_changes, test.check_refused,
                      test.check_without_script, test.check_refresh]:
            began = time.monotonic()
            check()
            print("ok %s (%.1f s)" % (check.__name__, time.monotonic() - began), flush=True)
        passed = True
    finally:
        if test:
            test.quit()
        web_fixture.finish(scratch, web, passed)
    print("all checks passed in %.1f s" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
