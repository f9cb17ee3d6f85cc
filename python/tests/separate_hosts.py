"""A Dask cluster of separate hosts on this machine, for the tests: the
scheduler and each worker started with Dask's own commands (`dask scheduler`,
`dask worker tcp://...`), each in a network namespace of its own, joined by a
bridge in a further namespace, with addresses from the benchmarking range
198.18.0.0/15 that nothing else here uses, so that no traffic leaves them. Each
worker also runs in a mount namespace in which a folder of the client's
(`hidden`) is covered by an empty file system: the workers cannot read the
client's tables or cases there.

Making namespaces needs root and iproute2. Without them the cluster falls back
to the same commands as plain processes on 127.0.0.1 (nothing is hidden then),
and `separate` says which it is.

Everything made is removed by close(), which the tests call on every exit
path; namespaces and links left by an earlier run that was killed are removed
by the next one, recognised by the process number in their names.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

DASK = shutil.which("dask") or "/usr/bin/dask"
IP = shutil.which("ip") or "/usr/sbin/ip"
UNSHARE = shutil.which("unshare") or "/usr/bin/unshare"
PORT = 8786
_NAME = re.compile(r"^krv(\d+)")


def _run(*command, check=True):
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60,
                          check=check)


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def namespaces_possible():
    """Whether this process may make network and mount namespaces."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0 or not os.path.exists(IP) or not os.path.exists(UNSHARE):
        return False
    name = f"krv{os.getpid()}probe"
    made = _run(IP, "netns", "add", name, check=False).returncode == 0
    if made:
        _run(IP, "netns", "del", name, check=False)
    return made


def our_namespaces(pid=None):
    """The namespaces of the run with process number `pid` (any run's when None)."""
    listed = _run(IP, "netns", "list", check=False).stdout.split("\n")
    names = [line.split()[0] for line in listed if line.strip()]
    return [name for name in names if _NAME.match(name) and (pid is None or _NAME.match(name).group(1) == str(pid))]


def remove_stale():
    """Removes the namespaces of earlier runs whose process has ended."""
    for name in our_namespaces():
        if not _alive(int(_NAME.match(name).group(1))):
            _run(IP, "netns", "del", name, check=False)


class SeparateHosts:
    def __init__(self, work, hidden, env):
        self.work = str(work)
        self.hidden = str(hidden)
        self.env = dict(env)
        self.separate = namespaces_possible()
        self.id = os.getpid()
        slot = self.id % 512
        self.prefix = f"198.{18 + slot // 256}.{slot % 256}"
        self.lan = f"krv{self.id}lan"
        self.hosts = []          # the namespaces made, in order
        self.processes = {}      # name -> Popen
        self.addresses = {}      # name -> the host's address
        self.logs = []
        if self.separate:
            remove_stale()
            _run(IP, "netns", "add", self.lan)
            self.hosts.append(self.lan)
            _run(IP, "-n", self.lan, "link", "add", "br0", "type", "bridge")
            _run(IP, "-n", self.lan, "link", "set", "br0", "up")
            # The client's own leg, from this (the root) namespace.
            self._leg(None, f"krv{self.id}c", 1)
            self.client_address = f"{self.prefix}.1"
        else:
            self.client_address = "127.0.0.1"
        self.scheduler_address = None

    def _leg(self, namespace, host_side, number):
        """A veth pair from `namespace` (None: this one) to the bridge, with
        the address PREFIX.number on its side, named `host_side` there."""
        peer = f"krv{self.id}p{number}"
        near = host_side if namespace is None else f"krv{self.id}h{number}"
        _run(IP, "link", "add", near, "type", "veth", "peer", "name", peer)
        _run(IP, "link", "set", peer, "netns", self.lan)
        _run(IP, "-n", self.lan, "link", "set", peer, "master", "br0", "up")
        where = []
        if namespace is not None:
            where = ["-n", namespace]
            _run(IP, "link", "set", near, "netns", namespace)
            _run(IP, *where, "link", "set", near, "name", host_side)
            _run(IP, *where, "link", "set", "lo", "up")
        _run(IP, *where, "addr", "add", f"{self.prefix}.{number}/24", "dev", host_side)
        _run(IP, *where, "link", "set", host_side, "up")
        return f"{self.prefix}.{number}"

    def _host(self, name, number):
        """A namespace of its own for host `name`; its address."""
        if not self.separate:
            return "127.0.0.1"
        namespace = f"krv{self.id}{name}"
        _run(IP, "netns", "add", namespace)
        self.hosts.append(namespace)
        return self._leg(namespace, "eth0", number)

    def _start(self, name, command, hide, env=None):
        log = open(os.path.join(self.work, f"{name}.log"), "wb")
        self.logs.append(log)
        if self.separate:
            namespace = f"krv{self.id}{name}"
            if hide:
                # In a mount namespace of its own, the client's folder is
                # covered before the host's program starts.
                command = [UNSHARE, "--mount", "--propagation", "private", "sh", "-c",
                           'mount -t tmpfs -o size=1m,mode=0700 krv-hidden "$0" && exec "$@"',
                           self.hidden] + command
            command = [IP, "netns", "exec", namespace] + command
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                   env={**self.env, **(env or {})}, start_new_session=True)
        self.processes[name] = process
        return process

    def start_scheduler(self):
        address = self._host("s", 10)
        port = PORT if self.separate else _free_port()
        self._start("s", [DASK, "scheduler", "--host", address, "--port", str(port), "--no-dashboard"], hide=False)
        self.scheduler_address = f"tcp://{address}:{port}"
        _wait_for_port(address, port, self.processes["s"], os.path.join(self.work, "s.log"))
        return self.scheduler_address

    def add_worker(self, name, preload=None, env=None):
        number = 11 + sum(1 for key in self.processes if key.startswith("w"))
        address = self._host(name, number)
        local = os.path.join(self.work, f"{name}-space")
        os.makedirs(local, exist_ok=True)
        command = [DASK, "worker", self.scheduler_address, "--host", address, "--nthreads", "1",
                   "--nworkers", "1", "--name", name, "--no-dashboard", "--local-directory", local,
                   "--death-timeout", "60"]
        if preload:
            command += ["--preload", preload]
        self._start(name, command, hide=True, env=env)
        self.addresses[name] = address
        return address

    def kill(self, name):
        """Ends host `name` at once, its nanny and worker together, as when
        a machine fails."""
        process = self.processes[name]
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait(timeout=30)

    def close(self):
        for process in self.processes.values():
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 20
        for process in self.processes.values():
            try:
                process.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait(timeout=30)
        for log in self.logs:
            log.close()
        if self.separate:
            _run(IP, "link", "del", f"krv{self.id}c", check=False)
            for namespace in reversed(self.hosts):
                _run(IP, "netns", "del", namespace, check=False)
        self.hosts = []

    def log_tail(self, lines=40):
        text = []
        for name in self.processes:
            path = os.path.join(self.work, f"{name}.log")
            with open(path, "rb") as file:
                content = file.read().decode("utf-8", "replace").splitlines()[-lines:]
            text.append(f"--- {name} ---\n" + "\n".join(content))
        return "\n".join(text)


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _wait_for_port(host, port, process, log, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            with open(log, "rb") as file:
                raise RuntimeError(f"the scheduler ended with {process.returncode}:\n"
                                   + file.read().decode("utf-8", "replace"))
        try:
            with socket.create_connection((host, port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError(f"the scheduler did not listen on {host}:{port} within {seconds} s")


if __name__ == "__main__":  # pragma: no cover - a manual check of the namespaces
    print("namespaces possible:", namespaces_possible(), file=sys.stderr)
