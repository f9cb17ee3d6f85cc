/* The example host of processor_krv.h, run on responses of every length
 * around its buffer of 4096 bytes: what it prints must be the whole
 * response, byte for byte. A rule that takes a count equal to the capacity
 * for a fitted response prints a response cut by one byte. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugin/header_example.c"

/* A request whose response echoes `padding` bytes of "Loopback1". */
static char* RequestWithPadding(size_t padding) {
  static const char head[] =
      "{\"Group\":\"APC\",\"Spell\":{\"Id\":\"S1\",\"Loopback1\":\"";
  static const char tail[] =
      "\",\"Episodes\":[{\"Id\":\"E1\",\"SpellId\":\"S1\",\"PROCODET\":\"P\",\"Age\":\"70\","
      "\"SEX\":\"1\",\"CLASSPAT\":\"1\",\"ADMIMETH\":\"11\",\"MAINSPEF\":\"300\",\"TRETSPEF\":\"300\","
      "\"Diagnosis\":[\"D1\"]}]},\"ExtraSpellItems\":[\"Loopback1\"]}";
  char* request = malloc(sizeof head + padding + sizeof tail);
  if (request == NULL) exit(2);
  memcpy(request, head, sizeof head - 1);
  memset(request + sizeof head - 1, 'x', padding);
  memcpy(request + sizeof head - 1 + padding, tail, sizeof tail);
  return request;
}

/* The full response, from a buffer large enough for anything. */
static char* DirectResponse(const char* request) {
  static char buffer[1 << 16];
  uint32_t n = CS_Process(0, request, buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) exit(2);
  return buffer;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  char printed[256];
  snprintf(printed, sizeof printed, "%s/printed.txt", argv[2]);
  if (!CS_Prepare(argv[1])) {
    fputs(CS_LastPrepareMessage(), stderr);
    return 1;
  }
  char* probe = RequestWithPadding(0);
  const size_t base = strlen(DirectResponse(probe));
  free(probe);
  int failures = 0;
  /* Responses of 4094 to 4098 bytes: the buffer's edge. */
  for (size_t length = 4094; length <= 4098; ++length) {
    char* request = RequestWithPadding(length - base);
    const char* expected = DirectResponse(request);
    if (strlen(expected) != length) return 2;
    fflush(stdout);
    if (freopen(printed, "w", stdout) == NULL) return 2;
    const int status = GroupOne(argv[1], request);
    fflush(stdout);
    FILE* in = fopen(printed, "rb");
    static char got[1 << 16];
    const size_t read = in == NULL ? 0 : fread(got, 1, sizeof got - 1, in);
    if (in != NULL) fclose(in);
    got[read] = '\0';
    if (status != 0 || read != length + 1 || memcmp(got, expected, length) != 0 || got[length] != '\n') {
      fprintf(stderr, "a response of %zu bytes: the example printed %zu bytes (status %d)\n", length, read,
              status);
      ++failures;
    }
    free(request);
  }
  return failures == 0 ? 0 : 1;
}
