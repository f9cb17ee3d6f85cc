# krv_group_csv: krv-group's CSV reading and request building, a library of
# its own that the CSV fuzzer links as well. Included by krv-group's
# CMakeLists.txt, and by the top level when only the tests are built.
add_library(krv_group_csv STATIC
  ${CMAKE_CURRENT_LIST_DIR}/input_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csv_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/csv_layout.cpp
)
target_include_directories(krv_group_csv PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(krv_group_csv PUBLIC krv_tool_common)
