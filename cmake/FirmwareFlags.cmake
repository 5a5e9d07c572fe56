# Code generation for the images: freestanding C++ without exceptions, RTTI,
# thread-safe statics, stack protector, unwind tables, SSE/MMX/x87 code or stack
# probes; built for size with one section per function so the linker keeps only
# what a module uses, and without jump tables (they cost more than they save).
add_compile_options(
  --target=i686-pc-windows-msvc -ffreestanding $<$<COMPILE_LANGUAGE:CXX>:-nostdinc++>
  -fno-exceptions $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti> $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>
  -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
  -mno-sse -mno-mmx -mno-80387 -msoft-float -mno-stack-arg-probe -fno-ms-extensions
  -Oz -ffunction-sections -fdata-sections -fno-jump-tables)
# No -O3 from the Release configuration.
set(CMAKE_C_FLAGS_RELEASE "")
set(CMAKE_CXX_FLAGS_RELEASE "")
# Each image is optimised as a whole: the objects carry LLVM bitcode and lld-link
# generates the code, so calls across files inline and unused results and
# arguments go. The PEI test bed kernel, linked as ELF by its own rule, keeps
# plain objects.
add_compile_options($<$<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,pei_testbed_objects>>:-flto>)
# Image layout, used by talo_image's link: 32-byte sections in memory and in the
# file, and the read-only data inside the code section (both are read and
# never written), which saves a section header and its padding.
set(FIRMWARE_LINK_OPTIONS /align:32 /filealign:32 /merge:.rdata=.text)
# The release build (preset firmware-release): the same images with the debug
# output cut to error-level messages at compile time (support/Debug.h).
option(FIRMWARE_RELEASE "Release images: error-level messages only, assertions kept" OFF)
if(FIRMWARE_RELEASE)
  add_compile_definitions(DEBUG_RELEASE_BUILD=1)
endif()
