/* A stand-in plug-in with the explanation export, for the package's tests of
 * explain: CS_Explain answers {"Response":{},"Request":<the request>} and,
 * for a request that holds "big", pads the answer past any first buffer. Only
 * what the package calls is here; CS_Prepare accepts any directory. Built with
 * KRV_FAKE_WITHOUT_EXPLAIN, it is a plug-in without the explanation export. */
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT bool CS_Prepare(const char* directory) { return directory != NULL; }
EXPORT const char* CS_LastPrepareMessage(void) { return ""; }
EXPORT const char* CS_PluginName(void) { return "FAKE"; }
EXPORT int32_t CS_VersionMjr(void) { return 0; }
EXPORT int32_t CS_VersionMnr(void) { return 1; }

static uint32_t Answer(const char* text, size_t length, char* buffer, int32_t capacity) {
  if (buffer == NULL || capacity < 256) return 0;
  if (length + 1 <= (size_t)capacity) {
    memcpy(buffer, text, length + 1);
    return (uint32_t)length + 1;
  }
  memcpy(buffer, text, (size_t)capacity - 1);
  buffer[capacity - 1] = '\0';
  return (uint32_t)length;
}

EXPORT uint32_t CS_Process(int32_t ignored, const char* request, char* buffer, int32_t capacity) {
  (void)ignored;
  (void)request;
  return Answer("{}", 2, buffer, capacity);
}

EXPORT uint32_t CS_GetSchema(char* buffer, int32_t capacity) {
  if (buffer == NULL || capacity <= 0) return 2;
  return Answer("{}", 2, buffer, capacity);
}

#ifndef KRV_FAKE_WITHOUT_EXPLAIN
EXPORT uint32_t CS_Explain(int32_t ignored, const char* request, char* buffer, int32_t capacity) {
  (void)ignored;
  const size_t padding = strstr(request, "big") != NULL ? 100000 : 0;
  const char* head = "{\"Response\":{},\"Padding\":\"";
  const char* middle = "\",\"Request\":";
  const size_t length = strlen(head) + padding + strlen(middle) + strlen(request) + 1;
  char* text = malloc(length + 1);
  if (text == NULL) return 0;
  char* at = text;
  memcpy(at, head, strlen(head));
  at += strlen(head);
  memset(at, 'x', padding);
  at += padding;
  memcpy(at, middle, strlen(middle));
  at += strlen(middle);
  memcpy(at, request, strlen(request));
  at += strlen(request);
  *at++ = '}';
  *at = '\0';
  const uint32_t count = Answer(text, length, buffer, capacity);
  free(text);
  return count;
}
#endif
