"""Finding and loading the plug-in library, and the ctypes signatures of its
exported C interface.

Every export uses the cdecl convention and fixed-width types, so ctypes.CDLL
describes the Linux library and, from a 32-bit Windows Python, the DLL alike.
ctypes releases the GIL for the length of each foreign call, which lets Python
threads group at once.
"""

import ctypes
import os
import sys
import sysconfig
from pathlib import Path

from .errors import LibraryNotFound

LIBRARY_NAME = "ProcessorKRV_2021.dll" if os.name == "nt" else "libProcessorKRV_2021.so"

_PACKAGE_DIR = Path(__file__).resolve().parent


def candidate_paths():
    """The places searched, in order, when neither an argument nor
    KRV_LIBRARY names the library: next to the package, the build tree of a
    source checkout (python/krv beside build/src), the lib/ folder of the
    prefix the package is installed under, then the install locations."""
    places = [_PACKAGE_DIR, _PACKAGE_DIR.parent, _PACKAGE_DIR.parent.parent / "build" / "src"]
    # Installed with the library under one prefix: PREFIX/lib/python3/dist-packages/krv.
    if _PACKAGE_DIR.parent.name in ("dist-packages", "site-packages"):
        places.append(_PACKAGE_DIR.parents[2])
    libdir = sysconfig.get_config_var("LIBDIR")
    if libdir:
        places.append(Path(libdir))
    places += [Path(sys.prefix) / "lib", Path("/usr/local/lib"), Path("/usr/lib")]
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        places += [Path("/usr/local/lib") / multiarch, Path("/usr/lib") / multiarch]
    seen = []
    for place in places:
        path = place / LIBRARY_NAME
        if path not in seen:
            seen.append(path)
    return seen


def find_library(library=None):
    """The path of the plug-in library to load.

    An explicit `library` (a file, or a directory holding it) or the
    KRV_LIBRARY environment variable is used as given and never replaced by a
    search: a named library that does not exist is an error. Raises
    LibraryNotFound naming what was tried."""
    named = library if library is not None else os.environ.get("KRV_LIBRARY") or None
    if named is not None:
        origin = "library" if library is not None else "KRV_LIBRARY"
        path = Path(os.fspath(named))
        if path.is_dir():
            path = path / LIBRARY_NAME
        if not path.is_file():
            raise LibraryNotFound(f'the plug-in library "{path}" (from {origin}) does not exist')
        return path.resolve()
    tried = candidate_paths()
    for path in tried:
        if path.is_file():
            return path.resolve()
    raise LibraryNotFound(
        f"cannot find the plug-in library {LIBRARY_NAME}; name it with Grouper(library=...) "
        "or the KRV_LIBRARY environment variable. Tried:"
        + "".join(f"\n  {path}" for path in tried))


def _declare(lib, name, restype, argtypes):
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = argtypes
    return function


class Library:
    """One loaded plug-in library and its exports. Loading never prepares
    tables. `explain` is None when the library has no CS_Explain."""

    def __init__(self, path):
        self.path = Path(path)
        try:
            self.handle = ctypes.CDLL(str(self.path))
        except OSError as error:
            hint = ""
            if os.name == "nt" and ctypes.sizeof(ctypes.c_void_p) != 4:
                hint = " (the DLL is 32-bit: use a 32-bit Python)"
            raise LibraryNotFound(f'cannot load the plug-in library "{self.path}": {error}{hint}') from None
        lib = self.handle
        try:
            self.prepare = _declare(lib, "CS_Prepare", ctypes.c_bool, [ctypes.c_char_p])
            self.last_prepare_message = _declare(lib, "CS_LastPrepareMessage", ctypes.c_char_p, [])
            self.process = _declare(lib, "CS_Process", ctypes.c_uint32,
                                    [ctypes.c_int32, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int32])
            self.get_schema = _declare(lib, "CS_GetSchema", ctypes.c_uint32, [ctypes.c_void_p, ctypes.c_int32])
            self.plugin_name = _declare(lib, "CS_PluginName", ctypes.c_char_p, [])
            self.version_major = _declare(lib, "CS_VersionMjr", ctypes.c_int32, [])
            self.version_minor = _declare(lib, "CS_VersionMnr", ctypes.c_int32, [])
        except AttributeError as error:
            raise LibraryNotFound(f'"{self.path}" is not the grouping plug-in: {error}') from None
        try:
            self.explain = _declare(lib, "CS_Explain", ctypes.c_uint32,
                                    [ctypes.c_int32, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int32])
        except AttributeError:
            self.explain = None

    def address(self, name):
        """The address of an export, for native code that calls the same
        library (None when the export is absent)."""
        try:
            return ctypes.cast(getattr(self.handle, name), ctypes.c_void_p).value
        except AttributeError:
            return None

    def version(self):
        return f"{self.plugin_name().decode()} {self.version_major()}.{self.version_minor()}"
