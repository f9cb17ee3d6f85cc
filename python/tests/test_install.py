"""The package installs as Python packages do: `pip wheel ./python` (offline,
with Debian's setuptools) makes a wheel that holds the package, its native
extension and the plug-in library; installed into a fresh venv, it groups a
case, a frame on the native path, a frame on a two-worker Dask cluster and
a comparison in worker processes of its own, from another folder, with no PYTHONPATH and no KRV_LIBRARY."""

import os
import subprocess
import sys
import zipfile

import pytest

from conftest import BUILD, PYTHON, REPO, TABLES

SCRIPT = """
import json, os, sys
import krv, krv.dask
from distributed import Client, LocalCluster
assert krv.__file__.startswith(sys.prefix), krv.__file__
assert krv.native_available()
tables, examples = sys.argv[1], sys.argv[2]
grouper = krv.Grouper(tables)
response = grouper.group(open(os.path.join(examples, "apc.jsonl")).readline())
frame = krv.group_frame(krv.read_csv(os.path.join(examples, "apc.csv")), "APC", grouper=grouper, native=True)
# Worker processes find the installed package too.
changes = krv.compare_frame(krv.read_csv(os.path.join(examples, "apc.csv")), "APC", old=tables, new=tables,
                            timeout=120)
with krv.Grouper(tables, process=True, timeout=120) as worker:
    same_in_worker = worker.group(open(os.path.join(examples, "apc.jsonl")).readline()) == response
if __name__ == "__main__":
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster, Client(cluster) as client:
        pids = client.run(os.getpid)
        ddf = krv.dask.read_csv([os.path.join(examples, "apc.csv")])
        on_cluster = krv.dask.group(ddf, "APC", tables).compute()
    print(json.dumps({"id": response["Id"], "rows": len(frame), "workers": len(set(pids.values())),
                      "same": on_cluster.values.tolist() == frame.values.tolist(),
                      "changes": len(changes), "worker": same_in_worker}))
"""


def _run(command, **options):
    process = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=1200,
                             **options)
    assert process.returncode == 0, f"{command} exited {process.returncode}:\n{process.stdout}\n{process.stderr}"
    return process


def test_a_wheel_installs_into_a_fresh_venv_and_groups(tmp_path):
    env = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "KRV_LIBRARY")}
    env["KRV_CMAKE_BUILD_DIR"] = str(BUILD / "python-wheel")
    wheels = tmp_path / "wheels"
    _run([PYTHON, "-m", "pip", "wheel", "--no-build-isolation", "--no-index", "--no-deps", "-w", str(wheels),
          str(REPO / "python")], env=env, cwd=tmp_path)
    (wheel,) = wheels.glob("krv-*.whl")
    assert "linux_x86_64" in wheel.name or "linux" in wheel.name
    names = zipfile.ZipFile(wheel).namelist()
    assert "krv/libProcessorKRV_2021.so" in names
    assert any(name.startswith("krv/_native") and name.endswith(".so") for name in names)
    version = (REPO / "cmake" / "version.cmake").read_text()
    assert wheel.name.startswith("krv-1.0.0-") and "set(KRV_VERSION_PATCH 0)" in version

    venv = tmp_path / "venv"
    _run([PYTHON, "-m", "venv", "--system-site-packages", str(venv)], env=env)
    python = str(venv / "bin" / "python")
    _run([python, "-m", "pip", "install", "--no-index", "--no-deps", str(wheel)], env=env)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    script = elsewhere / "use.py"
    script.write_text(SCRIPT)
    result = _run([python, str(script), str(TABLES), str(REPO / "examples")], env=env, cwd=elsewhere)
    import json
    assert json.loads(result.stdout.strip().splitlines()[-1]) == {"id": "S1001", "rows": 13, "workers": 2,
                                                                  "same": True, "changes": 0, "worker": True}
