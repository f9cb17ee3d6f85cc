/* The C interface of the grouping plug-in ProcessorKRV_2021.
 *
 * Conventions:
 *  - Every export uses the KRV_CALL calling convention (cdecl) and only
 *    fixed-width types, pointers and bool cross the boundary.
 *  - Texts returned by the plug-in are NUL-terminated constants that stay valid
 *    while the library is loaded; the host never frees them.
 *  - Output buffers belong to the host. A call writes at most `capacity` bytes
 *    and always NUL-terminates what it wrote (see CS_Process).
 *  - No export throws or crashes on bad input: a malformed request is answered
 *    with "{}", a broken table set makes CS_Prepare return false.
 *  - Threads: CS_Process and CS_GetSchema may be called from any number of
 *    threads at once, also while another thread is in CS_Prepare. A reload
 *    builds the new tables and modes aside and publishes them at once: a call
 *    in flight finishes on the table set it started with, and a call that
 *    starts after CS_Prepare returned sees the new set (or, after a failed
 *    load, the unprepared plug-in). CS_Prepare returns once no call still
 *    reads the set it replaced, and frees that set. Two CS_Prepare calls run
 *    one after the other. A reload holds the old and the new tables in memory
 *    together.
 *    (A host that calls CS_Process again with a larger buffer after a
 *    truncated answer may, if a reload came in between, get the new set's
 *    answer: complete, but not the rest of the first.)
 *
 * A minimal host (this example is compiled and run as a test). A count below
 * the capacity is a complete response; a count equal to it or above is the
 * length of a response that did not fit:
 *
 *   #include <stdio.h>
 *   #include <stdlib.h>
 *   #include "processor_krv.h"
 *
 *   int GroupOne(const char* tables, const char* request) {
 *     if (!CS_Prepare(tables)) {  // tables: a directory ending with '/'
 *       fputs(CS_LastPrepareMessage(), stderr);
 *       return 1;
 *     }
 *     char out[4096];
 *     char* response = out;
 *     uint32_t n = CS_Process(0, request, out, sizeof out);
 *     if (n >= sizeof out) {  // did not fit: n is the full length
 *       response = malloc((size_t)n + 1);
 *       if (response == NULL) return 1;
 *       CS_Process(0, request, response, (int32_t)n + 1);
 *     }
 *     puts(response);
 *     if (response != out) free(response);
 *     return 0;
 *   }
 *
 * Define KRV_NO_PROTOTYPES before including this header to get only the types
 * and function-pointer typedefs (for hosts that resolve the exports at run time
 * and must not clash with the Windows API's own GetVersion).
 */
#ifndef PROCESSOR_KRV_H_
#define PROCESSOR_KRV_H_

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#define KRV_CALL __cdecl
#if defined(KRV_BUILDING_PLUGIN)
#define KRV_API __declspec(dllexport)
#else
#define KRV_API __declspec(dllimport)
#endif
#else
#define KRV_CALL
#define KRV_API __attribute__((visibility("default")))
#endif

/* Filled by Info(). Six fields: two integers, four constant texts. */
typedef struct PluginInfo {
  int32_t versionMajor;       /* 1 */
  int32_t versionMinor;       /* 0 */
  const char* pluginName;     /* "KRV_2021" */
  const char* pluginKind;     /* "Processor" */
  const char* protocolFormat; /* "JSON" */
  const char* description;    /* "Halvern" */
} PluginInfo;

#ifdef __cplusplus
/* The class-based interface to the same processor that the CS_ exports use.
 * Slot order: destructor, Process, GetSchema, Prepare. */
class KRV_API IProcessor {
 public:
  IProcessor();
  IProcessor(const IProcessor&);
  IProcessor& operator=(const IProcessor&);
  virtual ~IProcessor();
  /* As CS_Process; the first argument is ignored. */
  virtual uint32_t Process(int32_t ignored, const char* request, char* buffer,
                           int32_t capacity) = 0;
  /* As CS_GetSchema. */
  virtual uint32_t GetSchema(char* buffer, int32_t capacity) = 0;
  /* As CS_Prepare. */
  virtual bool Prepare(const char* directory) = 0;
};
extern "C" {
#else
typedef struct IProcessor IProcessor;
#endif

typedef int32_t(KRV_CALL* KrvGetVersionFn)(void);
typedef IProcessor*(KRV_CALL* KrvGetPluginFn)(void);
typedef PluginInfo*(KRV_CALL* KrvInfoFn)(PluginInfo*);
typedef const char*(KRV_CALL* KrvTextFn)(void);
typedef int32_t(KRV_CALL* KrvIntFn)(void);
typedef uint32_t(KRV_CALL* KrvGetSchemaFn)(char*, int32_t);
typedef bool(KRV_CALL* KrvPrepareFn)(const char*);
typedef uint32_t(KRV_CALL* KrvProcessFn)(int32_t, const char*, char*, int32_t);
typedef uint32_t(KRV_CALL* KrvExplainFn)(int32_t, const char*, char*, int32_t);

#ifndef KRV_NO_PROTOTYPES
/* 11. */
KRV_API int32_t KRV_CALL GetVersion(void);
/* The single processor, created on first use. */
KRV_API IProcessor* KRV_CALL GetPlugin(void);
/* Fills all six fields of *info and returns info. */
KRV_API PluginInfo* KRV_CALL Info(PluginInfo* info);
KRV_API const char* KRV_CALL CS_PluginName(void);     /* "KRV_2021" */
KRV_API int32_t KRV_CALL CS_VersionMjr(void);         /* 1 */
KRV_API int32_t KRV_CALL CS_VersionMnr(void);         /* 0 */
KRV_API const char* KRV_CALL CS_ProtocolFormat(void); /* "JSON" */
KRV_API const char* KRV_CALL CS_Description(void);    /* "Halvern" */

/* Writes the schema document. With a null buffer or capacity <= 0 nothing is
 * written and the document length (without terminator) is returned. Otherwise
 * returns length + 1 when the document and its NUL fit, else the length, with
 * the first capacity - 1 bytes and a NUL in the buffer. */
KRV_API uint32_t KRV_CALL CS_GetSchema(char* buffer, int32_t capacity);

/* Loads the six table files from `directory` (the text must end with the path
 * separator; nothing is inserted) and prepares both modes. True only when
 * everything loaded and prepared. A failed load leaves the plug-in unprepared
 * until the next successful call. A null directory returns false and changes
 * nothing else. Safe to call while other threads process (see Threads above);
 * concurrent calls wait for each other.
 *
 * When the load succeeds but a mode's preparation fails, the result is false
 * and both modes stay registered: requests are still routed to the failed
 * mode, which groups with what its preparation took before the failing step
 * (its validation always; the qualifier lists, the procedure ranking, the
 * trigger rules and the dominance rankings only if their step was reached;
 * the NPoC and output-code tables only after every step). Its episodes are
 * then checked, but get no service lines, dominant values or output codes
 * from the steps it lacks. Its field lists (the output fields of responses,
 * the schema) stay as the last successful preparation left them, empty when
 * none did. CS_LastPrepareMessage names the mode and the step. */
KRV_API bool KRV_CALL CS_Prepare(const char* directory);

/* Why the last CS_Prepare returned false, one finding per line, plus warnings
 * that did not fail it. Empty after a clean success. The text is replaced when
 * a CS_Prepare ends, and stays valid until the CS_Prepare after that one ends
 * (so a thread reading it while one reload runs never holds freed text). */
KRV_API const char* KRV_CALL CS_LastPrepareMessage(void);

/* Groups one request (NUL-terminated JSON). Returns 0 and writes nothing when
 * buffer is null or capacity < 256. Otherwise returns L + 1 when the response
 * of L bytes fits with its NUL, else L (the buffer then holds the first
 * capacity - 1 bytes and a NUL). */
KRV_API uint32_t KRV_CALL CS_Process(int32_t ignored, const char* request,
                                     char* buffer, int32_t capacity);

/* Groups one request exactly as CS_Process does and answers why: a JSON
 * object whose first member "Response" holds the CS_Process response (the
 * same bytes), followed by the explanation (validation, DGVP, the trigger
 * rows that matched with the codes that made each condition hold, dominance,
 * NPoC and output codes; docs/explain.schema.json). The request may carry
 * the extra root member "WhyNot": an array of service lines, or "all", to be
 * told for each trigger row that would give one why it did not; like every
 * other text of a request, each of its texts ends at its first NUL. Buffer and
 * count rules exactly as CS_Process: the document is written into the buffer
 * as it is produced, so its length costs no memory and the count is exact
 * when the buffer is too small. When the explanation cannot be made (out of
 * memory), the answer is {"Response":R,"Explained":false,"Reason":"the
 * explanation ran out of resources"}, R being the response CS_Process gives
 * when grouping fails ("Internal grouping processor error"). Slower than
 * CS_Process; the latter is not affected by it. */
KRV_API uint32_t KRV_CALL CS_Explain(int32_t ignored, const char* request,
                                     char* buffer, int32_t capacity);
#endif

#ifdef __cplusplus
}
#endif

#endif /* PROCESSOR_KRV_H_ */
