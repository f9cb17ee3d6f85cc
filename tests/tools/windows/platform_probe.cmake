# The probe of the tools' Windows platform layer (platform_probe.cpp), built by
# the cross build only; tests/tools/windows runs it under wine.
add_executable(krv-platform-probe ${CMAKE_CURRENT_LIST_DIR}/platform_probe.cpp)
target_link_libraries(krv-platform-probe PRIVATE krv_tool_common)
set_target_properties(krv-platform-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
