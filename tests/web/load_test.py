"""cawvweb under load: slow clients (slowloris) hold no worker while
normal requests go on answering, a thousand clients at once are all
answered or turned away at the connection limit with none left hanging,
and the daemon's peak memory stays bounded."""

import asyncio
import os
import resource
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_support import Daemon, Scratch  # noqa: E402

SLOW_CLIENTS = 200
SLOW_SECONDS = 2.0  # how long the slow clients trickle, a byte a second each
CLIENTS = 1000
# Generous bounds: the figures measured are far below them (see the
# report printed), and CI machines are shared.
NORMAL_ANSWER_SECONDS = 1.0
ALL_CLIENTS_SECONDS = 20.0
PEAK_RSS_KIB = int(os.environ.get("CAWVWEB_PEAK_RSS_MIB", "64")) * 1024


async def fetch(port, path, timeout):
    """The status of GET path, or None when the connection was refused or
    closed without an answer; asyncio.TimeoutError when it hung."""
    async def exchange():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            return None
        try:
            writer.write(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                         .encode())
            await writer.drain()
            answer = await reader.read()
        except OSError:
            return None
        finally:
            writer.close()
        if not answer.startswith(b"HTTP/1.1 "):
            return None
        return int(answer[9:12])
    return await asyncio.wait_for(exchange(), timeout)


async def slow_client(port, stop):
    """A request whose headers come a byte a second, never finished."""
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
        await writer.drain()
        while not stop.is_set():
            try:
                await asyncio.wait_for(stop.wait(), 1)
            except asyncio.TimeoutError:
                writer.write(b"a")
                await writer.drain()
        writer.close()
        return True
    except OSError:
        return False


class LoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
        cls.scratch = Scratch()
        cls.scratch.admin("create", "load", "--ops", "1", "--memory-mib", "1")
        lines = ["class,name,severity,status_no"]
        lines += [f"Host,host-{i:04d},{i % 7},0" for i in range(300)]
        path = cls.scratch.write("objects.csv", "\n".join(lines) + "\n")
        cls.scratch.admin("object", "import", "load", path, "--create-classes")
        cls.web = Daemon(cls.scratch, "load")

    @classmethod
    def tearDownClass(cls):
        code = cls.web.stop()
        cls.scratch.remove()
        assert code == 0, f"cawvweb exited {code} on SIGTERM"

    def test_slow_clients_hold_no_worker(self):
        async def scenario():
            stop = asyncio.Event()
            slow = [asyncio.create_task(slow_client(self.web.port, stop))
                    for _ in range(SLOW_CLIENTS)]
            await asyncio.sleep(0.3)  # all connected and trickling
            times = []
            until = time.monotonic() + SLOW_SECONDS
            while time.monotonic() < until:
                start = time.monotonic()
                status = await fetch(self.web.port, "/", 10)
                times.append(time.monotonic() - start)
                self.assertEqual(status, 200)
                await asyncio.sleep(0.1)
            stop.set()
            held = await asyncio.gather(*slow)
            return times, held
        times, held = asyncio.run(scenario())
        print(f"\n{SLOW_CLIENTS} slow clients: {len(times)} normal requests, slowest "
              f"{max(times) * 1000:.1f} ms; {sum(held)} slow connections held open")
        self.assertLess(max(times), NORMAL_ANSWER_SECONDS)
        self.assertEqual(sum(held), SLOW_CLIENTS)

    def test_a_thousand_clients_at_once(self):
        async def timed(i):
            start = time.monotonic()
            try:
                result = await fetch(self.web.port, "/api/summary" if i % 2 else "/",
                                     ALL_CLIENTS_SECONDS)
            except asyncio.TimeoutError as hung:
                result = hung
            return result, time.monotonic() - start

        async def scenario():
            start = time.monotonic()
            results = await asyncio.gather(*[timed(i) for i in range(CLIENTS)])
            return results, time.monotonic() - start
        timed_results, seconds = asyncio.run(scenario())
        results = [r for r, _ in timed_results]
        slowest = {}
        for r, t in timed_results:
            key = r if isinstance(r, (int, type(None))) else type(r).__name__
            slowest[key] = max(slowest.get(key, 0), t)
        print(f"\nslowest by outcome: {slowest}")
        hung = [r for r in results if isinstance(r, BaseException)]
        answered = [r for r in results if r == 200]
        refused = [r for r in results if r is None]
        peak = self.web.vm_hwm_kib()
        print(f"\n{CLIENTS} clients at once: {len(answered)} answered, {len(refused)} turned "
              f"away, {len(hung)} hung, in {seconds:.2f} s; cawvweb's VmHWM {peak} KiB")
        self.assertEqual(hung, [])
        self.assertEqual(len(answered) + len(refused), CLIENTS)
        # Below the connection limit (4096, 1024 a worker thread), every one
        # is answered.
        self.assertEqual(len(answered), CLIENTS)
        self.assertLess(peak, PEAK_RSS_KIB)


if __name__ == "__main__":
    unittest.main(verbosity=2)
