# Helpers shared by the module folders.
#
#   talo_image(<Name> ENTRY <symbol> SOURCES <files...> [SUBSYSTEM <name>])
#     firmware build: build/firmware/<Name>.efi from the sources and the support
#     library; host build: a static library <Name>_module of the same sources.
#   talo_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels>])
#     host build only: a GoogleTest program registered with CTest.

find_program(LLD_LINK NAMES lld-link lld-link-14)

function(talo_image name)
  cmake_parse_arguments(IMG "" "ENTRY;SUBSYSTEM" "SOURCES;LIBS" ${ARGN})
  if(NOT IMG_SUBSYSTEM)
    set(IMG_SUBSYSTEM efi_boot_service_driver)
  endif()
  if(FIRMWARE)
    add_library(${name}_objects OBJECT ${IMG_SOURCES})
    target_include_directories(${name}_objects PRIVATE ${REPO_ROOT}/include ${REPO_ROOT})
    set(out ${CMAKE_BINARY_DIR}/${name}.efi)
    set(libs $<TARGET_FILE:support_fw>)
    foreach(l ${IMG_LIBS})
      list(APPEND libs $<TARGET_FILE:${l}>)
    endforeach()
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${LLD_LINK} /nologo /machine:x86 /driver /subsystem:${IMG_SUBSYSTEM} /entry:${IMG_ENTRY}
              /nodefaultlib /dynamicbase /fixed:no /Brepro /debug:none /safeseh:no /opt:ref /opt:icf
              /align:32 /filealign:32 /out:${out} /map:${CMAKE_BINARY_DIR}/${name}.map
              $<TARGET_OBJECTS:${name}_objects> ${libs}
      DEPENDS ${name}_objects $<TARGET_OBJECTS:${name}_objects> support_fw ${IMG_LIBS}
      COMMAND_EXPAND_LISTS
      COMMENT "Linking IA32 PE32 image ${name}.efi")
    add_custom_target(${name} ALL DEPENDS ${out})
  else()
    add_library(${name}_module STATIC ${IMG_SOURCES})
    target_include_directories(${name}_module PUBLIC ${REPO_ROOT}/include ${REPO_ROOT})
    target_link_libraries(${name}_module PUBLIC support ${IMG_LIBS})
  endif()
endfunction()

function(talo_test name)
  if(FIRMWARE)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${REPO_ROOT}/include ${REPO_ROOT})
  target_link_libraries(${name} PRIVATE ${T_LIBS} testbed GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
endfunction()
