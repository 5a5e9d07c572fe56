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
