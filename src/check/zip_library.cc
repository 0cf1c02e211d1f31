/*
 * Loads libzip at run time and hands out a table of its functions. LoadedZipLibrary runs Load
 * once, which opens the library and has Resolver fill the table name by name. An empty `why` is
 * the only mark of success, so each failure has to leave a text there.
 */
#include "check/zip_library.h"

#include <dlfcn.h>

#include <cstring>

namespace dabrin {
namespace {

struct LoadedLibrary {
  ZipLibrary functions{};
  std::string why;  // empty once every function is found
};

class Resolver {
 public:
  Resolver(void* handle, std::string& why) : handle_(handle), why_(why) {}

  template <typename Function>
  void operator()(Function& function, const char* name) {
    // After the first missing function the rest are skipped, so `why` keeps naming that one.
    if (!why_.empty()) return;
    void* symbol = dlsym(handle_, name);
    if (symbol == nullptr) {
      why_ = std::string(DABRIN_LIBZIP_SONAME) + " has no " + name;
      return;
    }
    static_assert(sizeof function == sizeof symbol);
    // The bits are copied because C++ does not promise a cast from an object pointer to a function
    // pointer; POSIX makes the copied value usable.
    std::memcpy(&function, &symbol, sizeof function);
  }

 private:
  void* handle_;
  std::string& why_;
};

// The handle is never closed: the functions stay in use until the end.
LoadedLibrary Load() {
  LoadedLibrary loaded;
  // RTLD_NOW makes an unresolved function fail here rather than at a later call.
  void* handle = dlopen(DABRIN_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    loaded.why = error != nullptr ? error : DABRIN_LIBZIP_SONAME;
    return loaded;
  }
  ZipLibrary& zip = loaded.functions;
  Resolver resolve(handle, loaded.why);
  // dlsym knows no types, so the compiler cannot notice a name paired with the wrong field.
  resolve(zip.discard, "zip_discard");
  resolve(zip.error_code_zip, "zip_error_code_zip");
  resolve(zip.error_fini, "zip_error_fini");
  resolve(zip.error_init, "zip_error_init");
  resolve(zip.error_set, "zip_error_set");
  resolve(zip.error_strerror, "zip_error_strerror");
  resolve(zip.error_to_data, "zip_error_to_data");
  resolve(zip.get_num_entries, "zip_get_num_entries");
  resolve(zip.open_from_source, "zip_open_from_source");
  resolve(zip.source_free, "zip_source_free");
  resolve(zip.source_function_create, "zip_source_function_create");
  resolve(zip.source_seek_compute_offset, "zip_source_seek_compute_offset");
  resolve(zip.stat_index, "zip_stat_index");
  resolve(zip.stat_init, "zip_stat_init");
  return loaded;
}

}  // namespace

const ZipLibrary* LoadedZipLibrary(std::string& why) {
  // A failure is kept as well: later calls give the same reason without trying again.
  static const LoadedLibrary loaded = Load();
  if (loaded.why.empty()) return &loaded.functions;
  why = "libzip cannot be loaded (" + loaded.why + ")";
  return nullptr;
}

}  // namespace dabrin
