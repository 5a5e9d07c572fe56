# The QEMU runs of the PEI test bed, one CTest test each (label machine).
# Outcomes: an exit status of the test bed's table (core/ExitStatus.h, which the
# runners read and check these against): 33 pass, 101 32-bit waking vector, 45
# 16-bit waking vector (or its name, PASS, WAKE32, WAKE16); "halts" means the
# module stops for good and QEMU must still be running.
find_program(QEMU_SYSTEM_I386 qemu-system-i386)
find_program(QEMU_SYSTEM_X86_64 qemu-system-x86_64)
set(runner ${CMAKE_CURRENT_SOURCE_DIR}/runner/run-scenario.py)
# The test bed kernel and its volumes are test-only images (TEST_IMAGE_DIR).
set(testbed_kernel ${TEST_IMAGE_DIR}/PeiTestBed.elf)
set(expected ${CMAKE_CURRENT_SOURCE_DIR}/scenarios/expected)

# Extra arguments after the outcome go to QEMU; "x86_64" picks qemu-system-x86_64,
# "SMIS" says the scenario has SMM, so Wakeup sends its two SMIs (the runner then
# counts one SMM entry in Wakeup and one on each other processor of -smp);
# "volume=FILE" boots FILE instead of Pei.fv; "append=WORD" adds WORD to the
# test bed's command line.
function(machine_pei_test name machine scenario expect outcome)
  set(qemu ${QEMU_SYSTEM_I386})
  set(qemu_args)
  set(smis)
  set(volume ${MACHINE_FIRMWARE_DIR}/Pei.fv)
  foreach(extra ${ARGN})
    if(extra STREQUAL "x86_64")
      set(qemu ${QEMU_SYSTEM_X86_64})
    elseif(extra STREQUAL "SMIS")
      set(smis --smis)
    elseif(extra MATCHES "^volume=(.*)")
      set(volume ${CMAKE_MATCH_1})
    elseif(extra MATCHES "^append=(.*)")
      list(APPEND qemu_args --append=${CMAKE_MATCH_1})
    else()
      list(APPEND qemu_args --qemu-arg=${extra})
    endif()
  endforeach()
  set(command /usr/bin/python3 ${runner} --machine ${machine} --scenario ${scenario}
      --kernel ${testbed_kernel} --images ${MACHINE_FIRMWARE_DIR} --volume ${volume}
      --expect ${expected}/${expect}.txt)
  if(outcome STREQUAL "halts")
    list(APPEND command --halts --timeout 20)
  else()
    list(APPEND command --exit-status ${outcome} --timeout 40)
  endif()
  # The i686 code of the images needs a P6-class processor; isapc defaults to a 486.
  if(machine STREQUAL "isapc")
    list(APPEND command --qemu-arg=-cpu --qemu-arg=qemu32)
  endif()
  if(qemu)
    list(APPEND command --qemu ${qemu})
  endif()
  list(APPEND command ${smis} ${qemu_args})
  add_test(NAME machine_pei_${name} COMMAND ${command})
  set_tests_properties(machine_pei_${name} PROPERTIES LABELS machine TIMEOUT 60)
endfunction()

foreach(machine pc q35)
  machine_pei_test(normal_boot_${machine} ${machine} normal normal 33)
  machine_pei_test(chipset_setup_${machine} ${machine} chipset chipset-${machine} 33)
  machine_pei_test(s3_resume_32bit_vector_${machine} ${machine} s3-32 s3-32 101)
  machine_pei_test(s3_resume_16bit_vector_${machine} ${machine} s3-16 s3-16 45)
  machine_pei_test(s3_resume_script_error_${machine} ${machine} s3-script-error s3-script-error 101)
  machine_pei_test(s3_resume_bad_facs_halts_${machine} ${machine} s3-bad-facs s3-bad-facs halts)
  machine_pei_test(s3_resume_64bit_wake_halts_${machine} ${machine} s3-64bit-wake-halts s3-64bit-wake-halts halts)
  # SMM with real SMRAM: the test bed's SMI handler in SMRAM takes the two
  # SMIs. A VGA device claims ASEG, so closed SMRAM hides it from the rest.
  machine_pei_test(s3_smm_other_signature_${machine} ${machine} s3-smm-other s3-smm-other-${machine} 101 SMIS
                   -device VGA)
  machine_pei_test(s3_smm_32bit_${machine} ${machine} s3-smm-32 s3-smm-32-${machine} 101 SMIS -device VGA)
  machine_pei_test(s3_smm_64bit_${machine} ${machine} s3-smm-64 s3-smm-64-${machine} 101 SMIS x86_64 -device VGA)
  # The other processor takes the SMI to all but the sender.
  machine_pei_test(s3_smm_32bit_two_cpus_${machine} ${machine} s3-smm-32 s3-smm-32-${machine} 101 SMIS -smp 2
                   -device VGA)
endforeach()
machine_pei_test(unknown_host_bridge_halts_isapc isapc normal unknown-host-bridge halts)
# Dispatch by dependency: files out of order, and a volume without the router.
set(testbed_volumes ${TEST_IMAGE_DIR}/testbed-volumes)
machine_pei_test(volume_reversed_order_pc pc normal normal-reversed 33
                 volume=${testbed_volumes}/PeiReversed.fv)
machine_pei_test(volume_without_router_pc pc no-router no-router 33
                 volume=${testbed_volumes}/PeiNoSwitchboard.fv)
# PEIMs run in place from the volume mapped where the build rebased them; a
# volume built for another address is refused there, file by file, and runs
# when the test bed copies its images instead.
foreach(machine pc q35)
  machine_pei_test(volume_in_place_${machine} ${machine} normal normal-in-place 33 append=fv=in-place)
  # The whole resume path in place, Wakeup's SMI to itself counted in its code where it lies.
  machine_pei_test(volume_in_place_s3_smm_32bit_${machine} ${machine} s3-smm-32 s3-smm-32-in-place-${machine} 101 SMIS -device VGA
                   append=fv=in-place)
endforeach()
machine_pei_test(volume_other_base_in_place_refused_pc pc normal other-base-in-place FAIL
                 append=fv=in-place volume=${testbed_volumes}/PeiOtherBase.fv)
machine_pei_test(volume_other_base_copied_pc pc normal normal 33 volume=${testbed_volumes}/PeiOtherBase.fv)

# Real sleep and wake: one QEMU run of `cycles` S3 cycles driven over QMP
# (runner/run-cycles.py). With "kvm" the run uses KVM and is skipped (exit 77,
# reason printed) where /dev/kvm or -accel kvm is refused. Extra arguments as
# for machine_pei_test: "x86_64", "SMIS" (Wakeup sends its two SMIs in each
# resume boot), "SMIS_TO_ITSELF=N" (its own processor takes N, not 1), the
# rest to QEMU.
set(cycle_runner ${CMAKE_CURRENT_SOURCE_DIR}/runner/run-cycles.py)
function(machine_pei_cycle_test name machine scenario expect accel)
  set(qemu ${QEMU_SYSTEM_I386})
  set(extras)
  foreach(extra ${ARGN})
    if(extra STREQUAL "x86_64")
      set(qemu ${QEMU_SYSTEM_X86_64})
    elseif(extra STREQUAL "SMIS")
      list(APPEND extras --smis)
    elseif(extra MATCHES "^SMIS_TO_ITSELF=([0-9]+)$")
      list(APPEND extras --smis-to-itself=${CMAKE_MATCH_1})
    else()
      list(APPEND extras --qemu-arg=${extra})
    endif()
  endforeach()
  set(command /usr/bin/python3 ${cycle_runner} --machine ${machine} --scenario ${scenario} --cycles 3
      --kernel ${testbed_kernel} --images ${MACHINE_FIRMWARE_DIR}
      --expect ${expected}/${expect}.txt --accel ${accel})
  if(qemu)
    list(APPEND command --qemu ${qemu})
  endif()
  list(APPEND command ${extras})
  add_test(NAME machine_pei_${name} COMMAND ${command})
  set_tests_properties(machine_pei_${name} PROPERTIES LABELS machine TIMEOUT 150 SKIP_RETURN_CODE 77)
endfunction()

foreach(machine pc q35)
  machine_pei_cycle_test(s3_cycle_32bit_vector_${machine} ${machine} s3-cycle-32 s3-cycle-32 tcg)
  machine_pei_cycle_test(s3_cycle_16bit_vector_${machine} ${machine} s3-cycle-16 s3-cycle-16 tcg)
  # Real SMRAM (a VGA device behind ASEG, see above).
  machine_pei_cycle_test(s3_cycle_smm_32_${machine} ${machine} s3-cycle-smm-32 s3-cycle-smm-32-${machine} tcg SMIS
                         -device VGA)
  machine_pei_cycle_test(s3_cycle_smm_64_${machine} ${machine} s3-cycle-smm-64 s3-cycle-smm-64-${machine} tcg
                         SMIS x86_64 -device VGA)
  # Every processor has an SMBASE of its own in SMRAM, moved there again
  # after each wake; the other one takes the SMI to all but the sender.
  machine_pei_cycle_test(s3_cycle_smm_32_two_cpus_${machine} ${machine} s3-cycle-smm-32 s3-cycle-smm-32-${machine}
                         tcg SMIS -smp 2 -device VGA)
  machine_pei_cycle_test(s3_cycle_smm_64_two_cpus_${machine} ${machine} s3-cycle-smm-64 s3-cycle-smm-64-${machine}
                         tcg SMIS x86_64 -smp 2 -device VGA)
  # KVM without SMM (smm=off): no SMM variant; x2APIC needs KVM's local APIC.
  machine_pei_cycle_test(s3_cycle_kvm_32bit_vector_${machine} ${machine} s3-cycle-32 s3-cycle-32 kvm)
  machine_pei_cycle_test(s3_cycle_kvm_16bit_vector_${machine} ${machine} s3-cycle-16 s3-cycle-16 kvm)
  machine_pei_cycle_test(s3_cycle_kvm_x2apic_${machine} ${machine} s3-cycle-x2apic s3-cycle-x2apic kvm)
endforeach()
# The boot processor with APIC ID 5: the SMI to itself must carry it in the ICR.
machine_pei_cycle_test(s3_cycle_smm_apic_id_q35 q35 s3-cycle-smm-apic-id s3-cycle-smm-apic-id-q35 tcg
                       SMIS SMIS_TO_ITSELF=2 -device VGA)

# The runner's own checks (bound values, SMM entry counts, the exit status
# table, the followed console) fail where they must, and so do the scenario
# runner's verdicts (marker, whole lines, exit status, halt).
add_test(NAME machine_pei_runner_checks COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/runner/test_runner_checks.py)
set_tests_properties(machine_pei_runner_checks PROPERTIES LABELS unit)
add_test(NAME machine_pei_scenario_runner_checks
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/runner/test_run_scenario.py)
set_tests_properties(machine_pei_scenario_runner_checks PROPERTIES LABELS unit TIMEOUT 120)
# make run's short forms, GUID names and its table of result lines.
add_test(NAME machine_pei_story_checks COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/runner/test_story.py)
set_tests_properties(machine_pei_story_checks PROPERTIES LABELS unit)

# Debian's kernel suspends to RAM three times and Wakeup brings it back, on
# qemu-system-x86_64 (the kernel is x86_64); about 20 s each on an idle machine.
set(linux_runner ${CMAKE_CURRENT_SOURCE_DIR}/runner/run-linux.py)
# The SMM platform on real SMRAM (--smm): /init reads the SMRAM register through
# sysfs after each resume and tries to set D_OPEN.
foreach(machine q35 pc)
  add_test(NAME machine_pei_linux_s3_${machine}
           COMMAND /usr/bin/python3 ${linux_runner} --qemu ${QEMU_SYSTEM_X86_64} --machine ${machine} --smm
                   --kernel ${testbed_kernel} --images ${MACHINE_FIRMWARE_DIR}
                   --linux ${MACHINE_FIRMWARE_DIR}/linux --timeout 480)
  set_tests_properties(machine_pei_linux_s3_${machine} PROPERTIES LABELS machine TIMEOUT 600)
endforeach()
add_test(NAME machine_pei_linux_runner_checks COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/runner/test_linux_runner.py)
set_tests_properties(machine_pei_linux_runner_checks PROPERTIES LABELS unit)

# The cycle runner names cycle and step of each failure and skips a refused KVM run.
add_test(NAME machine_pei_cycle_runner_checks COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/runner/test_run_cycles.py)
set_tests_properties(machine_pei_cycle_runner_checks PROPERTIES LABELS unit TIMEOUT 120)

# Release images (preset firmware-release, FIRMWARE_RELEASE_DIR): Wakeup's
# progress messages are compiled out, its error-level lines and every
# assertion report stay. A few runs, not every one: the cycle on both
# machines, a damaged lock box that must still halt with its report, and
# Linux on q35; the test bed kernel is the default build's.
set(release_kernel ${testbed_kernel})
foreach(machine pc q35)
  add_test(NAME machine_pei_release_s3_cycle_32bit_vector_${machine}
           COMMAND /usr/bin/python3 ${cycle_runner} --machine ${machine} --scenario s3-cycle-32 --cycles 3
                   --kernel ${release_kernel} --images ${FIRMWARE_RELEASE_DIR}
                   --expect ${expected}/s3-cycle-32-release.txt --accel tcg --qemu ${QEMU_SYSTEM_I386})
  set_tests_properties(machine_pei_release_s3_cycle_32bit_vector_${machine} PROPERTIES LABELS machine TIMEOUT 150)
  add_test(NAME machine_pei_release_lock_box_damaged_halts_${machine}
           COMMAND /usr/bin/python3 ${runner} --machine ${machine} --scenario s3-lock-box-damaged-halts
                   --kernel ${release_kernel} --images ${FIRMWARE_RELEASE_DIR}
                   --volume ${FIRMWARE_RELEASE_DIR}/Pei.fv --expect ${expected}/s3-lock-box-damaged-halts-release.txt
                   --halts --timeout 20 --qemu ${QEMU_SYSTEM_I386})
  set_tests_properties(machine_pei_release_lock_box_damaged_halts_${machine} PROPERTIES LABELS machine TIMEOUT 60)
endforeach()
# The same damage with the default images: the progress line before the halt.
machine_pei_test(s3_resume_lock_box_damaged_halts_pc pc s3-lock-box-damaged-halts s3-lock-box-damaged-halts halts)
add_test(NAME machine_pei_release_linux_s3_q35
         COMMAND /usr/bin/python3 ${linux_runner} --qemu ${QEMU_SYSTEM_X86_64} --machine q35 --release
                 --kernel ${release_kernel} --images ${FIRMWARE_RELEASE_DIR}
                 --linux ${MACHINE_FIRMWARE_DIR}/linux --timeout 480)
set_tests_properties(machine_pei_release_linux_s3_q35 PROPERTIES LABELS machine TIMEOUT 600)
# Quiet mode (quiet=1): the console must be exactly one line per boot and per
# cycle and the release images' error line, the BIOS's own lines of each wake
# aside; one QMP SUSPEND per cycle. The minimal OS the latency bench compares
# against is the BIOS alone waking the test bed's real-mode vector.
set(latency_runner ${REPO_ROOT}/bench/wake-latency/wake-latency.py)
add_test(NAME machine_pei_release_quiet_cycles_pc
         COMMAND /usr/bin/python3 ${latency_runner} --kind release --check --cycles 3 --kernel ${release_kernel}
                 --images ${FIRMWARE_RELEASE_DIR} --qemu ${QEMU_SYSTEM_I386})
add_test(NAME machine_pei_minimal_os_cycles_pc
         COMMAND /usr/bin/python3 ${latency_runner} --kind minimal-os --check --cycles 3 --kernel ${release_kernel}
                 --images ${FIRMWARE_RELEASE_DIR} --qemu ${QEMU_SYSTEM_I386})
set_tests_properties(machine_pei_release_quiet_cycles_pc machine_pei_minimal_os_cycles_pc
                     PROPERTIES LABELS machine TIMEOUT 120)

# Faults injected while the machine sleeps (runner/fault-inject.py): one run
# per class of runner/fault_cases.py, each case its own short QEMU run on pc.
# The random byte flips run in make soak.
set(fault_runner ${CMAKE_CURRENT_SOURCE_DIR}/runner/fault-inject.py)
foreach(class address context facs length pointer store)
  add_test(NAME machine_pei_fault_${class}_pc
           COMMAND /usr/bin/python3 ${fault_runner} --machine pc --class ${class} --qemu ${QEMU_SYSTEM_I386}
                   --kernel ${testbed_kernel} --images ${MACHINE_FIRMWARE_DIR})
  set_tests_properties(machine_pei_fault_${class}_pc PROPERTIES LABELS machine TIMEOUT 180)
endforeach()
# The soak and fault runners' own checks: each failure named with its cycle and
# step; the model of Wakeup's restore on both sides of each bound; the verdicts.
foreach(check soak_runner fault_runner)
  add_test(NAME machine_pei_${check}_checks COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/runner/test_${check}.py)
  set_tests_properties(machine_pei_${check}_checks PROPERTIES LABELS unit TIMEOUT 60)
endforeach()
