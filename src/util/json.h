#ifndef KRV_UTIL_JSON_H_
#define KRV_UTIL_JSON_H_

// The one place that includes rapidjson. A misuse that rapidjson only asserts
// (reading a value as the wrong type) throws here instead, so that it shows in
// tests and is caught at the exports instead of becoming undefined behaviour.

#include <stdexcept>

#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(x) \
  ((x) ? static_cast<void>(0) : throw std::logic_error("rapidjson assertion failed: " #x))
#endif
#define RAPIDJSON_HAS_STDSTRING 1
#define RAPIDJSON_NOMEMBERITERATORCLASS 0

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/writer.h>

#endif  // KRV_UTIL_JSON_H_
