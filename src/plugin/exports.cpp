// The exported C interface: each function only catches, converts and
// forwards. This file must not see the Windows API headers, whose own
// GetVersion would clash with ours.

#include "plugin/exported_processor.h"
#include "plugin/processor.h"
#include "plugin/version.h"
#include "processor_krv.h"

namespace {

constexpr const char kPluginName[] = "KRV_2021";
constexpr const char kPluginKind[] = "Processor";
constexpr const char kProtocolFormat[] = "JSON";
constexpr const char kDescription[] = "Halvern";
constexpr int32_t kVersionMajor = KRV_VERSION_MAJOR;
constexpr int32_t kVersionMinor = KRV_VERSION_MINOR;
constexpr int32_t kInterfaceVersion = KRV_INTERFACE_VERSION;

// Creating the processor allocates; a failure there is reported as the
// export's failure result instead of escaping into the host.
krv::Processor* ProcessorOrNull() noexcept {
  try {
    return &krv::Processor::Instance();
  } catch (...) {
    return nullptr;
  }
}

// The class interface over the same processor, created with it.
IProcessor* InterfaceOrNull() noexcept {
  try {
    static krv::ExportedProcessor exported(krv::Processor::Instance());
    return &exported;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

KRV_API int32_t KRV_CALL GetVersion(void) { return kInterfaceVersion; }

KRV_API IProcessor* KRV_CALL GetPlugin(void) { return InterfaceOrNull(); }

KRV_API PluginInfo* KRV_CALL Info(PluginInfo* info) {
  if (info == nullptr) return nullptr;
  info->versionMajor = kVersionMajor;
  info->versionMinor = kVersionMinor;
  info->pluginName = kPluginName;
  info->pluginKind = kPluginKind;
  info->protocolFormat = kProtocolFormat;
  info->description = kDescription;
  return info;
}

KRV_API const char* KRV_CALL CS_PluginName(void) { return kPluginName; }
KRV_API int32_t KRV_CALL CS_VersionMjr(void) { return kVersionMajor; }
KRV_API int32_t KRV_CALL CS_VersionMnr(void) { return kVersionMinor; }
KRV_API const char* KRV_CALL CS_ProtocolFormat(void) { return kProtocolFormat; }
KRV_API const char* KRV_CALL CS_Description(void) { return kDescription; }

KRV_API uint32_t KRV_CALL CS_GetSchema(char* buffer, int32_t capacity) {
  krv::Processor* processor = ProcessorOrNull();
  return processor == nullptr ? 0 : processor->GetSchema(buffer, capacity);
}

KRV_API bool KRV_CALL CS_Prepare(const char* directory) {
  krv::Processor* processor = ProcessorOrNull();
  return processor != nullptr && processor->Prepare(directory);
}

KRV_API const char* KRV_CALL CS_LastPrepareMessage(void) {
  krv::Processor* processor = ProcessorOrNull();
  return processor == nullptr ? "error: the plug-in could not be initialised\n"
                              : processor->LastPrepareMessage();
}

KRV_API uint32_t KRV_CALL CS_Process(int32_t ignored, const char* request, char* buffer,
                                     int32_t capacity) {
  krv::Processor* processor = ProcessorOrNull();
  return processor == nullptr ? 0 : processor->Process(ignored, request, buffer, capacity);
}

KRV_API uint32_t KRV_CALL CS_Explain(int32_t, const char* request, char* buffer, int32_t capacity) {
  krv::Processor* processor = ProcessorOrNull();
  return processor == nullptr ? 0 : processor->Explain(request, buffer, capacity);
}

}  // extern "C"
