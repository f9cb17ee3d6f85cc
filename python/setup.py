"""Builds the krv package with its native extension and the plug-in library.

The two native files come from the project's CMake build (the targets
ProcessorKRV_2021 and krv_native), run from the checkout that holds this
folder, and are copied into the package, where it looks first: a wheel made
here therefore holds everything the package loads, for Debian 12 machines of
this architecture. Environment:
  KRV_CMAKE_BUILD_DIR   the CMake build folder (default: build-python/ at the
                        top of the checkout, kept between builds)
  KRV_CMAKE_ARGS        more arguments for CMake's configure step, e.g.
                        -DKRV_TABLE_KEY=... for tables of another key
"""

import os
import re
import shlex
import shutil
import subprocess
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
LIBRARY = "libProcessorKRV_2021.so"


def project_version():
    """The project's one version, from cmake/version.cmake."""
    text = (ROOT / "cmake" / "version.cmake").read_text()
    parts = [re.search(rf"set\(KRV_VERSION_{name} (\d+)\)", text).group(1) for name in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


class BuildWithNative(build_py):
    """Builds the plug-in and the extension with CMake, then puts them into
    the package beside its Python files."""

    def run(self):
        super().run()
        if not (ROOT / "CMakeLists.txt").is_file():
            raise SystemExit("krv: build the package from a checkout of the project (the folder above "
                             f"{HERE} holds no CMakeLists.txt)")
        build = Path(os.environ.get("KRV_CMAKE_BUILD_DIR") or ROOT / "build-python")
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                     "-DKRV_BUILD_TESTS=OFF", "-DKRV_BUILD_BENCHMARKS=OFF", "-DKRV_BUILD_WINDOWS=OFF",
                     "-DKRV_BUILD_PYTHON=ON", "-DPYTHON_EXECUTABLE=/usr/bin/python3",
                     *shlex.split(os.environ.get("KRV_CMAKE_ARGS", ""))]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "ProcessorKRV_2021", "krv_native"], check=True)
        natives = sorted((build / "python" / "krv").glob("_native*.so"))
        if not natives:
            raise SystemExit("krv: the native extension was not built (it needs Debian's pybind11-dev and "
                             "python3-dev)")
        target = Path(self.build_lib) / "krv"
        for source in [build / "src" / LIBRARY, *natives]:
            shutil.copy2(source, target / source.name)


class NativeDistribution(Distribution):
    """A distribution with native code: its wheel is for this platform."""

    def has_ext_modules(self):
        return True


setup(version=project_version(), cmdclass={"build_py": BuildWithNative}, distclass=NativeDistribution)
