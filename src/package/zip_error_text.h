// libzip's words for one of its error codes, the detail in parentheses of every archive message;
// shared by the patch archives and the backup archive, which both speak libzip.
#pragma once

#include <zip.h>

#include <string>

namespace korvex {

inline std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace korvex
