# IA32 PE32 images with clang and lld-link: freestanding, Microsoft x86 ABI
# (natural alignment of 64-bit fields), linked by our own rule in Build.cmake.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_AR llvm-ar)
set(CMAKE_RANLIB llvm-ranlib)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(FIRMWARE ON CACHE BOOL "" FORCE)
set(FIRMWARE_TARGET_FLAGS
    "--target=i686-pc-windows-msvc -ffreestanding -nostdinc++ -fno-exceptions -fno-rtti \
-fno-threadsafe-statics -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables \
-mno-sse -mno-mmx -mno-80387 -msoft-float -mno-stack-arg-probe -fno-ms-extensions -Oz -ffunction-sections -fdata-sections -fno-jump-tables")
set(CMAKE_C_FLAGS_INIT "${FIRMWARE_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${FIRMWARE_TARGET_FLAGS}")
