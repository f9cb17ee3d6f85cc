# Header-only dependencies: rapidjson and Boost. The cross build must see only
# these two header trees, never the build machine's whole /usr/include, so both
# are exposed through a staging directory that holds nothing else.
find_path(KRV_RAPIDJSON_DIR rapidjson/rapidjson.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
find_path(KRV_BOOST_DIR boost/unordered/unordered_flat_map.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT KRV_RAPIDJSON_DIR)
  message(FATAL_ERROR "rapidjson headers not found (Debian package rapidjson-dev)")
endif()
if(NOT KRV_BOOST_DIR)
  message(FATAL_ERROR "Boost >= 1.81 headers not found (Debian package libboost1.81-dev)")
endif()

set(KRV_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${KRV_THIRD_PARTY_INCLUDE})
file(CREATE_LINK ${KRV_RAPIDJSON_DIR}/rapidjson ${KRV_THIRD_PARTY_INCLUDE}/rapidjson SYMBOLIC)
file(CREATE_LINK ${KRV_BOOST_DIR}/boost ${KRV_THIRD_PARTY_INCLUDE}/boost SYMBOLIC)

add_library(krv_third_party INTERFACE)
target_include_directories(krv_third_party SYSTEM INTERFACE ${KRV_THIRD_PARTY_INCLUDE})
target_compile_definitions(krv_third_party INTERFACE BOOST_ALL_NO_LIB)
