# The one definition of every version number of the project. The plug-in's
# exports (CS_VersionMjr, CS_VersionMnr, Info, GetVersion), the CMake package
# configuration, the pkg-config file, the Debian package, the Windows kit and
# the tools' --version all take theirs from here, through the generated header
# plugin/version.h and the CMake variables below. Included before project().
#
# KRV_VERSION_MAJOR and KRV_VERSION_MINOR are the plug-in's own version, which
# hosts read through the exports; KRV_VERSION_PATCH counts releases that leave
# the interface and the grouping unchanged. KRV_INTERFACE_VERSION is the
# version of the host protocol that GetVersion reports.
set(KRV_VERSION_MAJOR 1)
set(KRV_VERSION_MINOR 0)
set(KRV_VERSION_PATCH 0)
set(KRV_INTERFACE_VERSION 11)
set(KRV_VERSION "${KRV_VERSION_MAJOR}.${KRV_VERSION_MINOR}.${KRV_VERSION_PATCH}")
