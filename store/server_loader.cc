#include "server_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace cawv {
namespace {

std::mutex loader_mutex;
const ServerModule* linked = nullptr;  // the store linked in, when it is
const ServerModule* loaded = nullptr;  // the module, once loaded and accepted

std::string FolderOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// dlerror's message without the path in front, which the caller names.
std::string LoaderReason(const std::string& path) {
  const char* error = dlerror();
  std::string reason = error != nullptr ? error : "unknown error";
  if (reason.compare(0, path.size() + 2, path + ": ") == 0) reason.erase(0, path.size() + 2);
  return reason;
}

}  // namespace

std::string ServerModulePath() {
  Dl_info info;
  link_map* object = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&ServerModulePath), &info, reinterpret_cast<void**>(&object),
              RTLD_DL_LINKMAP) == 0 ||
      object == nullptr) {
    return CAWV_SERVER_MODULE_FILE;  // never the case; fails to load as a name without a folder
  }
  // A shared library (libcawvapi.so.0): the module lies beside it.
  if (object->l_name != nullptr && object->l_name[0] != '\0') {
    return FolderOf(object->l_name) + "/" CAWV_SERVER_MODULE_FILE;
  }
  // The program itself: its library folder, as installed.
  char program[PATH_MAX];  // the program's own path, from the kernel
  ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) return CAWV_SERVER_MODULE_FILE;
  program[length] = '\0';
  return FolderOf(program) + "/" CAWV_BINDIR_TO_LIBDIR "/" CAWV_SERVER_MODULE_FILE;
}

const ServerModule* LoadServerModule(const std::string& path, std::string* why) {
  auto refuse = [&](const std::string& reason) -> const ServerModule* {
    *why = "cannot load the server store (" + path + "): " + reason;
    return nullptr;
  };
  // Only a path with a folder: a bare name would send dlopen down the
  // search path.
  if (path.find('/') == std::string::npos) return refuse("no folder to find it in");
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return refuse(LoaderReason(path));
  using Entry = const ServerModule* (*)();
  void* entry = dlsym(module, CAWV_SERVER_MODULE_ENTRY);
  const ServerModule* table = entry != nullptr ? reinterpret_cast<Entry>(entry)() : nullptr;
  std::string reason;
  if (entry == nullptr) {
    reason = "it has no entry point " CAWV_SERVER_MODULE_ENTRY;
  } else if (table == nullptr) {
    reason = "its entry point gave no table";
  } else if (table->version != kServerModuleVersion) {
    reason = "it is of version " + std::to_string(table->version) + ", this build needs " +
             std::to_string(kServerModuleVersion);
  } else if (table->size != sizeof(ServerModule)) {
    reason = "its table is of another build (" + std::to_string(table->size) +
             " bytes, this build's " + std::to_string(sizeof(ServerModule)) + ")";
  } else {
    return table;
  }
  dlclose(module);
  return refuse(reason);
}

const ServerModule* ServerStore(std::string* why) {
  std::lock_guard<std::mutex> lock(loader_mutex);
  if (linked != nullptr) return linked;
  if (loaded == nullptr) loaded = LoadServerModule(ServerModulePath(), why);
  return loaded;
}

void UseLinkedServerModule(const ServerModule* module) {
  std::lock_guard<std::mutex> lock(loader_mutex);
  linked = module;
}

}  // namespace cawv
