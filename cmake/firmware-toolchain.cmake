# IA32 PE32 images with clang and lld-link: freestanding, Microsoft x86 ABI
# (natural alignment of 64-bit fields), linked by our own rule in Build.cmake.
# Only the target is set here; the code generation flags live in
# cmake/FirmwareFlags.cmake so that a change reaches existing build folders.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_AR llvm-ar)
set(CMAKE_RANLIB llvm-ranlib)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(FIRMWARE ON CACHE BOOL "" FORCE)
set(CMAKE_C_FLAGS_INIT "--target=i686-pc-windows-msvc -ffreestanding")
set(CMAKE_CXX_FLAGS_INIT "--target=i686-pc-windows-msvc -ffreestanding")
