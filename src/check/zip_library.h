#pragma once

#include <zip.h>

#include <string>

namespace dabrin {

// The libzip functions the check calls. libzip is loaded the first time an
// archive is read rather than when the program starts: with the libraries
// it brings (libcrypto, libbz2, libz) it added about 0.9 ms to the start of
// every run, and only the check reads archives.
struct ZipLibrary {
  decltype(&zip_discard) discard;
  decltype(&zip_error_code_zip) error_code_zip;
  decltype(&zip_error_fini) error_fini;
  decltype(&zip_error_init) error_init;
  decltype(&zip_error_set) error_set;
  decltype(&zip_error_strerror) error_strerror;
  decltype(&zip_error_to_data) error_to_data;
  decltype(&zip_get_num_entries) get_num_entries;
  decltype(&zip_open_from_source) open_from_source;
  decltype(&zip_source_free) source_free;
  decltype(&zip_source_function_create) source_function_create;
  decltype(&zip_source_seek_compute_offset) source_seek_compute_offset;
  decltype(&zip_stat_index) stat_index;
  decltype(&zip_stat_init) stat_init;
};

// The library, loaded by the first call; nullptr where it cannot be, with
// the reason in `why`.
const ZipLibrary* LoadedZipLibrary(std::string& why);

}  // namespace dabrin
