"""cawvweb's /metrics as a real Prometheus scrapes it: a throwaway server
(tests/support/prometheus.sh) scrapes it every second; then its HTTP API
must give the repository's counts as cawvadmin gives them, the target must
be up with no scrape error, and the requests' routes never the raw path.
The class names need the exposition format's escapes (", \\, a line break).
"""

import calendar
import json
import os
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_fixture  # noqa: E402

HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                      "prometheus.sh")
ROUTES = {"/", "/objects", "/objects/:object", "/changes", "/metrics", "/healthz", "/static",
          "other"}
LABEL_ESCAPES = ['quote"d', "back\\slash\\", "line\nbreak", "Grüße ✓"]
web_fixture.skip_without(os.environ.get("CAWV_PROMETHEUS", "/usr/bin/prometheus"), "/usr/bin/curl")
OPENER = web_fixture.OPENER


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url):
    with OPENER.open(url, timeout=10) as answer:
        return answer.read()


class Prometheus:
    def __init__(self, folder, target):
        self.folder = folder
        os.makedirs(folder)
        self.port = free_port()
        subprocess.run(["bash", HELPER, "start", folder, target, str(self.port)], check=True)
        self.url = "http://127.0.0.1:%d" % self.port

    def api(self, path, **query):
        document = json.loads(get(self.url + "/api/v1/" + path + "?" +
                                  urllib.parse.urlencode(query)))
        assert document["status"] == "success", document
        return document["data"]

    def query(self, expression):
        """{frozen labels without job and instance: value} of an instant query."""
        result = {}
        for sample in self.api("query", query=expression)["result"]:
            labels = {k: v for k, v in sample["metric"].items()
                      if k not in ("job", "instance", "__name__")}
            result[tuple(sorted(labels.items()))] = float(sample["value"][1])
        return result

    def stop(self):
        subprocess.run(["bash", HELPER, "stop", self.folder], check=True)


def wait_for(what, probe, seconds=15):
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("no %s after %d s" % (what, seconds))
        time.sleep(0.2)


def main():
    started = time.monotonic()
    scratch = web_fixture.Scratch("cawv-web-prometheus.")
    repo = "metrics"
    objects = [(name, "o%d" % i, i % 7, 3) for i, name in enumerate(LABEL_ESCAPES)]
    objects += [("Host", "h%02d" % i, (0, 0, 2, 5, 6)[i % 5], 3) for i in range(23)]
    objects += [(web_fixture.HOSTILE_CLASSES[0], "x", 4, 3)]
    scratch.create(repo, [("Running", 3)], objects)
    scratch.admin("object", "set", repo, "Host", "h01", "--severity", "6")
    scratch.admin("object", "set", repo, "Host", "h02", "--severity", "1")
    web = web_fixture.Web(scratch, repo)
    prometheus = None
    passed = False
    try:
        for path in ["/", "/objects/Host/h01", "/healthz", "/no/such/page?x=1"]:
            try:
                get(web.url + path)
            except urllib.error.HTTPError:
                pass
        prometheus = Prometheus(os.path.join(scratch.dir, "prometheus"),
                                "127.0.0.1:%d" % web.port)
        began = time.monotonic()

        def scraped():
            targets = prometheus.api("targets")["activeTargets"]
            return targets if targets and targets[0]["health"] != "unknown" else None
        targets = wait_for("scrape", scraped)
        assert len(targets) == 1, targets
        assert targets[0]["health"] == "up", targets[0]
        assert targets[0]["lastError"] == "", targets[0]["lastError"]
        wait_for("samples", lambda: prometheus.query("cawv_repository_up"))
        print("scraped after %.1f s" % (time.monotonic() - began))

        summary = scratch.admin_json("summary", repo)
        expected = {(("class", c["class"]), ("severity", str(s["severity"]))): s["objects"]
                    for c in summary["classes"] for s in c["severities"]}
        got = prometheus.query("cawv_objects")
        assert got == expected, "cawv_objects: %s\ncawvadmin summary: %s" % (got, expected)
        assert prometheus.query("cawv_repository_up") == {(): 1.0}
        info = scratch.admin_json("info", repo)
        assert prometheus.query("cawv_history_rows") == {(): float(info["history_rows"])}
        newest = scratch.admin_json("changes", repo, "--limit", "1")[0]["at"]
        at = calendar.timegm(time.strptime(newest, "%Y-%m-%dT%H:%M:%SZ"))
        assert prometheus.query("cawv_last_change_timestamp_seconds") == {(): float(at)}
        assert prometheus.query("up") == {(): 1.0}
        assert prometheus.query("scrape_samples_post_metric_relabeling")[()] > 0

        routes = prometheus.query("cawv_http_requests_total")
        seen = {dict(labels)["route"] for labels in routes}
        assert seen <= ROUTES | {r for r in seen if r.startswith("/api/")}, seen
        for route in ["/", "/objects/:object", "/healthz", "other"]:
            assert route in seen, "no requests counted for %s: %s" % (route, seen)
        assert prometheus.query("cawv_http_request_duration_seconds_count"), "no histogram"
        passed = True
    finally:
        if prometheus:
            prometheus.stop()
        web_fixture.finish(scratch, web, passed)
    print("all checks passed in %.1f s" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
