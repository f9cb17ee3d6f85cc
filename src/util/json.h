#ifndef KRV_UTIL_JSON_H_
#define KRV_UTIL_JSON_H_

// The one place that includes rapidjson, for the plug-in, the tools, the
// tests, the benchmarks and the Python extension alike. rapidjson is
// header-only and configured by macros, so two files that configured it
// differently would compile two different bodies of the same inline function,
// and which one a program runs would depend on the order of its link. Every
// rapidjson name is therefore reached through this header, never through
// <rapidjson/...> itself (scripts/check-layers.py refuses such an include).
//
// The tools reach this header through the CMake target krv_json, whose include
// folder holds this one file, so that they do not see the plug-in's layers.
//
// What the configuration gives:
// - A misuse that rapidjson only asserts (reading a value as the wrong type,
//   an unbalanced writer) throws std::logic_error instead of being compiled
//   out of a release build, so that it shows in tests and is caught at the
//   exports instead of becoming undefined behaviour. Callers still check a
//   value's type before every Get*: the throw is a safety net, not a way to
//   read a document.
// - std::string overloads (RAPIDJSON_HAS_STDSTRING).
// - Member iterators are plain pointers (RAPIDJSON_NOMEMBERITERATORCLASS,
//   which rapidjson tests for being defined, whatever its value). rapidjson
//   1.1.0's GetObject() still assumes the iterator class and does not
//   compile: loop over std::span(v.MemberBegin(), v.MemberEnd()) instead.
// - Every rapidjson name lives in the inline namespace rapidjson::krv_json:
//   code is still written rapidjson::Value, but the compiled symbols carry the
//   configuration in their names, so a file that got rapidjson some other way
//   cannot share a function body with this one, and tests/scripts can prove
//   from the objects that no such file was linked.

#include <stdexcept>

// A configuration made before this header, or rapidjson included before it,
// would mean that a file compiles rapidjson some other way.
#if defined(RAPIDJSON_RAPIDJSON_H_) || defined(RAPIDJSON_ASSERT) || defined(RAPIDJSON_NAMESPACE_BEGIN)
#error "rapidjson was included or configured before util/json.h"
#endif

#define RAPIDJSON_ASSERT(x) \
  ((x) ? static_cast<void>(0) : throw std::logic_error("rapidjson assertion failed: " #x))
#define RAPIDJSON_HAS_STDSTRING 1
#define RAPIDJSON_NOMEMBERITERATORCLASS
#define RAPIDJSON_NAMESPACE rapidjson
#define RAPIDJSON_NAMESPACE_BEGIN \
  namespace rapidjson {           \
  inline namespace krv_json {
#define RAPIDJSON_NAMESPACE_END \
  }                             \
  }

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#endif  // KRV_UTIL_JSON_H_
