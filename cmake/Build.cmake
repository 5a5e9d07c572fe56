# Helpers shared by the module folders.
#
#   talo_image(<Name> ENTRY <symbol> SOURCES <files...> [SUBSYSTEM <name>] [TEST_ONLY])
#     firmware build: build/firmware/<Name>.efi from the sources and the support
#     library (TEST_ONLY: into TEST_IMAGE_DIR instead, for images never shipped);
#     host build: a static library <Name>_module of the same sources.
#   talo_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels>])
#     host build only: a GoogleTest program whose every case is its own CTest
#     test, <name>.<Suite>.<Case>, run in its own process, so that a crash or a
#     hang fails that case alone (the test main names the case in a crash
#     report) and the others still run.

find_program(LLD_LINK NAMES lld-link lld-link-14)
include(GoogleTest)

function(talo_image name)
  cmake_parse_arguments(IMG "TEST_ONLY" "ENTRY;SUBSYSTEM" "SOURCES;LIBS" ${ARGN})
  if(NOT IMG_SUBSYSTEM)
    set(IMG_SUBSYSTEM efi_boot_service_driver)
  endif()
  if(FIRMWARE)
    add_library(${name}_objects OBJECT ${IMG_SOURCES})
    target_include_directories(${name}_objects PRIVATE ${REPO_ROOT}/include ${REPO_ROOT})
    set(out ${CMAKE_BINARY_DIR}/${name}.efi)
    set(map ${CMAKE_BINARY_DIR}/${name}.map)
    if(IMG_TEST_ONLY)
      # An older build's copy beside the product is removed, so nothing reads it.
      file(REMOVE ${out} ${map})
      file(MAKE_DIRECTORY ${TEST_IMAGE_DIR})
      set(out ${TEST_IMAGE_DIR}/${name}.efi)
      set(map ${TEST_IMAGE_DIR}/${name}.map)
    endif()
    set(libs $<TARGET_FILE:support_fw>)
    foreach(l ${IMG_LIBS})
      list(APPEND libs $<TARGET_FILE:${l}>)
    endforeach()
    set(link_args /nologo /machine:x86 /driver /subsystem:${IMG_SUBSYSTEM} /entry:${IMG_ENTRY}
        /nodefaultlib /dynamicbase /fixed:no /Brepro /debug:none /safeseh:no /opt:ref /opt:icf
        ${FIRMWARE_LINK_OPTIONS})
    # The same link as a response file, for the link probe (tools/link-probe).
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/link-inputs/${name}.rsp
         CONTENT "$<JOIN:${link_args};$<TARGET_OBJECTS:${name}_objects>;${libs},\n>\n")
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${LLD_LINK} ${link_args} /out:${out} /map:${map}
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
  target_link_libraries(${name} PRIVATE ${T_LIBS} fakes fakes_main)
  # The cases are listed when CTest runs, from the program as built.
  gtest_discover_tests(${name} TEST_PREFIX ${name}. EXTRA_ARGS --gtest_brief=1
                       DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300)
endfunction()
