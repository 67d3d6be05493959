// The window module's bytes inside the program's own image: korvex-pack appends the patch after
// the executable, so the installer stays one file only if the module is part of the ELF image.
#include "app/window_mode.h"

#ifndef KORVEX_WINDOW_MODULE
#error "KORVEX_WINDOW_MODULE names the built window module"
#endif

asm(".pushsection .rodata.korvex_window, \"a\", @progbits\n"
    ".balign 64\n"
    ".globl korvex_window_image_begin\n"
    ".hidden korvex_window_image_begin\n"
    "korvex_window_image_begin:\n"
    ".incbin \"" KORVEX_WINDOW_MODULE
    "\"\n"
    ".globl korvex_window_image_end\n"
    ".hidden korvex_window_image_end\n"
    "korvex_window_image_end:\n"
    ".popsection\n");

extern "C" {
__attribute__((visibility("hidden"))) extern const char korvex_window_image_begin[];
__attribute__((visibility("hidden"))) extern const char korvex_window_image_end[];
}

namespace korvex {

std::string_view WindowModuleImage() {
  return {korvex_window_image_begin,
          static_cast<size_t>(korvex_window_image_end - korvex_window_image_begin)};
}

}  // namespace korvex
